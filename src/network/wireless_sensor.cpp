/*
 * Holds what the wireless sensors share: the base class keeps identity, battery, target and
 * filters, and the WQ layer turns a raw packet into a call of a model's handler. Feed checks that
 * the packet fits, cuts it to its own length, undoes the inversion in the caller's buffer and
 * picks the service or the data handler. A handler can report through UpdateBattery and
 * DeliverPoint, which raise their events within the same call. Battery state and level both depend
 * on thresholds that a model sets beforehand.
 */
#include "network/wireless_sensor.h"

#include <cmath>

#include "common/serial_number.h"
#include "devices/tirlo_target_object.h"
#include "network/sensor_packet.h"
#include "platform/platform.h"

namespace tirlo {
namespace {

constexpr double kRipplePercent = 0.5;
constexpr uint8_t kPoles = 2;
constexpr double kScaleCutOff = 0.05;
constexpr double kAngleCutOff = 0.05;
constexpr double kPointCutOff = 0.25;

// Without a target: an LED target's geometry (LED 1 95 mm above the
// centre, LED 2 as far below), no bus index.
constexpr double kDefaultLedsDistance = 190;
constexpr double kDefaultLedY = 95;

}  // namespace

TCustomWirelessSensor::TCustomWirelessSensor() {
  SetUpFilter(fScaleCheb, kScaleCutOff);
  SetUpFilter(fAngleCheb, kAngleCutOff);
  SetUpFilter(fXCheb, kPointCutOff);
  SetUpFilter(fYCheb, kPointCutOff);
}

TCustomWirelessSensor::~TCustomWirelessSensor() {
  fQueue.Clear();
  if (fOnDestroy) fOnDestroy(*this);
}

void TCustomWirelessSensor::SetUpFilter(TCheb2& filter, double cutOff) {
  filter.Init(cutOff, TFilterPassType::LowPass, kRipplePercent, kPoles);
}

bool TCustomWirelessSensor::GetSerialFromPacket(std::span<const uint8_t>) { return false; }

bool TCustomWirelessSensor::CheckPacket(std::span<const uint8_t> APacket) const {
  if (!SensorPacketWhole(APacket)) return false;
  return SensorPacketModel(APacket) == fHardwareId && SensorPacketSerial(APacket) == fSerial;
}

bool TCustomWirelessSensor::PacketFits(std::span<const uint8_t> APacket) const { return SensorPacketWhole(APacket); }

void TCustomWirelessSensor::Feed(std::span<uint8_t>) {}

std::string TCustomWirelessSensor::Code128() const {
  TWirelessSerialNum ws;
  ws.Create(fHardwareId, fSerial);
  return "TW:" + ws.Code128();
}

void TCustomWirelessSensor::SetStaticTarget(double Distance, TTirloTargetObject* ATarget) {
  fDynamicScale = false;
  fRealDistance = Distance;
  fTarget = ATarget;
  TargetChanged();
}

void TCustomWirelessSensor::SetDynamicTarget(TTirloTargetObject* ATarget) {
  fDynamicScale = true;
  fTarget = ATarget;
  // Comes last so that an override sees the new mode and target together; fRealDistance still
  // holds the value of the last SetStaticTarget.
  TargetChanged();
}

TBatteryState TCustomWirelessSensor::BatteryState() const {
  // The thresholds are tested upwards, so they must not fall from min to high. A voltage equal to
  // one belongs to the state above it: exactly fBatteryMid is batteryMid.
  if (fBattery < fBatteryMin) return TBatteryState::batteryCritical;
  if (fBattery < fBatteryMid) return TBatteryState::batteryLow;
  if (fBattery < fBatteryHigh) return TBatteryState::batteryMid;
  return TBatteryState::batteryHigh;
}

uint8_t TCustomWirelessSensor::BatteryLevel() const {
  // Negated so that NaN gives 0 as well. Past both checks the battery lies strictly between min
  // and max, so the divisor below is above zero; 3.75 V between 3.3 and 4.2 gives 0.45 / 0.9,
  // level 50.
  if (!(fBattery > fBatteryMin)) return 0;
  if (fBattery >= fBatteryMax) return 100;
  double level = (static_cast<double>(fBattery) - fBatteryMin) / (static_cast<double>(fBatteryMax) - fBatteryMin) * 100;
  return static_cast<uint8_t>(std::nearbyint(level));  // the default rounding: halves to even
}

void TCustomWirelessSensor::ResetFilters() {
  fScaleCheb.Reset();
  fAngleCheb.Reset();
  fXCheb.Reset();
  fYCheb.Reset();
}

TCustomWirelessSensor::TGeometry TCustomWirelessSensor::Geometry() const {
  if (!fTarget) return {kDefaultLedsDistance, {0, 0}, {kDefaultLedY, -kDefaultLedY}, 0};
  return {fTarget->LedsDistance(),
          {fTarget->LedsX[0], fTarget->LedsX[1]},
          {fTarget->LedsY[0], fTarget->LedsY[1]},
          static_cast<uint16_t>(fTarget->Index())};
}

uint32_t TCustomWirelessSensor::Now() { return Environment().TickCount(); }

void TCustomWirelessSensor::DeliverPoint(const TQueuedPoint_V1& P) {
  // A bound handler takes the point alone: nothing is queued then, even with fStorePoints on.
  if (fOnNewPoint) fOnNewPoint(*this, &P);
  else if (fStorePoints) fQueue.Add(P);
}

void TCustomWirelessSensor::SetBatteryThresholds15V() {
  fBatteryMin = 1.15f;
  fBatteryMax = 1.55f;
  fBatteryMid = (2 * fBatteryMin + fBatteryMax) / 3;
  fBatteryHigh = (fBatteryMin + 2 * fBatteryMax) / 3;
}

void TCustomWirelessSensor::SetBatteryThresholds42V() {
  fBatteryMin = 3.3f;
  fBatteryMid = 3.6f;
  fBatteryHigh = 3.9f;
  fBatteryMax = 4.2f;
}

void TCustomWirelessSensor::SetSignalLimits(float normal, float max, float min, float maxNormal, float minNormal) {
  fNormalSignal = normal;
  fMaxSignal = max;
  fMinSignal = min;
  fMaxNormalSignal = maxNormal;
  fMinNormalSignal = minNormal;
}

// --- TWQCustomSensor ---

bool TWQCustomSensor::GetSerialFromPacket(std::span<const uint8_t> APacket) {
  if (!SensorPacketWhole(APacket)) return false;
  fSerial = SensorPacketSerial(APacket);
  return true;
}

bool TWQCustomSensor::PacketFits(std::span<const uint8_t> APacket) const {
  if (!SensorPacketWhole(APacket)) return false;
  size_t least = IsSensorServicePacket(APacket) ? MinServiceSize() : MinDataSize();
  return SensorPacketLength(APacket) >= least;
}

void TWQCustomSensor::Feed(std::span<uint8_t> APacket) {
  if (!PacketFits(APacket)) return;
  // Bytes past the length the packet states are neither inverted nor handed on. PacketFits has
  // made sure that this length lies within the span, which first() requires.
  std::span<uint8_t> packet = APacket.first(SensorPacketLength(APacket));
  // Byte 0 stays as it came; the loop starts at 1.
  if (IsSensorPacketInverted(packet))
    for (size_t i = 1; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(~packet[i]);
  if (IsSensorServicePacket(packet)) HandleServicePacket(packet);
  else HandleDataPacket(packet);
}

float TWQCustomSensor::Voltage(uint8_t Raw, double Vref, double k) {
  // Raw x 4 runs from 0 to 1020, so the result stays just below Vref x k; Raw 128 gives 512 /
  // 1023, about half of it.
  return static_cast<float>(Raw * 4 / 1023.0 * Vref * k);
}

void TWQCustomSensor::UpdateBattery(uint8_t Raw) {
  if (Raw == bBattery) return;
  bBattery = Raw;
  fBattery = BatteryVoltage(Raw);
  if (fOnBattery) fOnBattery(*this);
}

}  // namespace tirlo
