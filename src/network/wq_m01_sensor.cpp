/*
 * Turns the eight amplitudes of each data packet into one filtered point. HandlePoint does the
 * work for both sensors, which differ in how they read the counter byte and in their identity and
 * battery figures. It first passes the packet's slow byte on, so that a distance coefficient
 * completed by this packet already sets the scale of its point, then finds the two spots and from
 * them position, scale and angle.
 */
#include "network/wq_m01_sensor.h"

#include <cmath>

#include "network/sensor_packet.h"

namespace tirlo {
namespace {

// Raw amplitude units per amplitude of a point.
constexpr double kAmplitudeDivisor = 12;
// A LED whose channels sum to no more than this gives no trustworthy spot.
constexpr double kLeastSum = 50;
// A normalised spot lies within +-2000.
constexpr double kSpotRange = 2000;
// The scale when the two spots are too close to measure.
constexpr double kNearScale = 0.4;

}  // namespace

TWQM01Sensor::TWQM01Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-M01";
  fLongName = "Wireless sensor (WQ-M01)";
  SetBatteryThresholds15V();
  fSerial = 0xFFFF;
  SetSignalLimits(400, 1023, 0, 600, 250);
}

void TWQM01Sensor::TargetChanged() {
  // Before the coefficient is taken there is nothing to compute from; TakeDistanceK sets the scale
  // itself when it comes.
  if (!fDynamicScale && bDistanceKValid == kDistanceKTaken && fDistanceK != 0) fScale = fRealDistance / fDistanceK;
}

float TWQM01Sensor::BatteryVoltage(uint8_t Raw) const { return Voltage(Raw, 1.92, 2); }

bool TWQM01Sensor::PacketFits(std::span<const uint8_t> APacket) const {
  if (!TWQCustomSensor::PacketFits(APacket)) return false;
  if (!IsSensorServicePacket(APacket)) return true;
  // The kind in byte 4 decides the length needed, so the general check above has to pass before
  // that byte is read.
  return SensorPacketLength(APacket) >= WQM01ServiceSize(SensorPacketByte(APacket, 4));
}

void TWQM01Sensor::HandleServicePacket(std::span<const uint8_t> APacket) {
  std::optional<TWQM01Service> service = DecodeWQM01Service(APacket);
  if (!service) return;
  switch (service->Kind) {
    case kServiceBattery:
      bBattery = service->Battery;
      fBattery = BatteryVoltage(bBattery);
      if (fOnLowBattery) fOnLowBattery(*this);
      break;
    case kServiceNoSignal:
      if (fOnNoSignal) fOnNoSignal(*this);
      break;
    default: break;
  }
}

void TWQM01Sensor::HandleDataPacket(std::span<const uint8_t> APacket) {
  if (std::optional<TWQM01Data> data = DecodeWQM01Data(APacket)) HandlePoint(*data, false);
}

void TWQM01Sensor::SlowChannel(uint8_t counter, uint8_t value) {
  switch (counter & 7) {
    case 0:
    case 1:
    case 2:
    case 3: {
      int k = counter & 3;
      // Replaces byte k of the coefficient, lowest first, and marks it as received; the four may
      // come in any order. Once the mask is 255 it can no longer equal 15, so later bytes change
      // the raw value but not the scale.
      dwDistanceK = (dwDistanceK & ~(0xFFu << (8 * k))) | static_cast<uint32_t>(value) << (8 * k);
      bDistanceKValid = static_cast<uint8_t>(bDistanceKValid | 1 << k);
      if (bDistanceKValid == 15) TakeDistanceK();
      break;
    }
    case 4: UpdateBattery(value); break;
    case 5: bXTMode = value; break;
    case 6: bXTTries = value; break;
    default: bXTLoTries = value; break;
  }
}

// Once per object: a coefficient of 0 leaves the scale as it was.
void TWQM01Sensor::TakeDistanceK() {
  // The raw value has 16 fractional bits: 131072 is 2.0, which with a real distance of 10 gives a
  // scale of 5.
  fDistanceK = dwDistanceK / 65536.0;
  if (fDistanceK != 0) fScale = fRealDistance / fDistanceK;
  bDistanceKValid = kDistanceKTaken;
}

void TWQM01Sensor::HandlePoint(const TWQM01Data& data, bool offScaleBit) {
  TGeometry g = Geometry();
  TQueuedPoint_V1 P;
  P.dwTick = Now();
  // With the flag, a byte of 0x85 is counter 5 and off scale; without it, it is counter 133.
  P.dwCounter = offScaleBit ? data.Counter & 0x7F : data.Counter;
  P.OffScale = offScaleBit && (data.Counter & 0x80);
  if (data.HasMic) {
    P.mic = data.Mic;
    P.micidx = data.MicIndex;
  }
  P.targetindex = g.Index;
  SlowChannel(static_cast<uint8_t>(P.dwCounter), data.Slow);

  // Word 2c + e is channel c of LED e.
  for (int e = 0; e < 2; ++e)
    for (int c = 0; c < 4; ++c) P.amp[4 * e + c] = data.Words[2 * c + e] / kAmplitudeDivisor;
  P.valid = true;
  for (int e = 0; e < 2; ++e) {
    const double* A = &P.amp[4 * e];
    int n = e + 1;
    P.x[n] = A[0] + A[1] - A[2] - A[3];
    P.y[n] = A[0] + A[2] - A[1] - A[3];
    P.sum[n] = A[0] + A[1] + A[2] + A[3];
    // Dividing by the sum makes the spot independent of brightness: 300, 300, 100, 100 gives x =
    // 400 * 2000 / 800 = 1000 and y = 0. The limit also keeps the divisor well above zero. A weak
    // LED only marks the point invalid; it is still filtered and delivered.
    if (P.sum[n] > kLeastSum) {
      P.x[n] *= kSpotRange / P.sum[n];
      P.y[n] *= kSpotRange / P.sum[n];
    } else {
      P.valid = false;
    }
  }
  P.x[0] = (P.x[1] + P.x[2]) / 2;
  P.y[0] = (P.y[1] + P.y[2]) / 2;
  P.sum[0] = P.sum[1] + P.sum[2];
  P.VisibleDistance = std::sqrt((P.x[1] - P.x[2]) * (P.x[1] - P.x[2]) + (P.y[1] - P.y[2]) * (P.y[1] - P.y[2]));

  double s = fScale;
  if (fDynamicScale) {
    // The limit keeps the divisor off zero and the ratio below 4. With LEDs 100 apart, spots 200
    // apart give 0.5, while spots 20 apart fall under the limit of 25 and give 0.4.
    s = P.VisibleDistance > g.LedsDistance / 4 ? g.LedsDistance / P.VisibleDistance : kNearScale;
    s = fScaleCheb.Filter(s);
    fScale = s;
  }
  P.scale = s;
  if (fAngleOn) {
    fAngle = fAngleCheb.Filter(
        RotationAngle(P.x[1], P.y[1], P.x[2], P.y[2], g.LedsX[0], g.LedsY[0], g.LedsX[1], g.LedsY[1]));
  } else {
    fAngle = 0;
  }
  P.angle = fAngle;
  double cosA = std::cos(P.angle), sinA = std::sin(P.angle);
  // The midpoint is turned back by the angle and scaled before filtering, so the filters work on
  // target coordinates.
  P.xmm = fXCheb.Filter((P.x[0] * cosA + P.y[0] * sinA) * s);
  P.ymm = fYCheb.Filter((P.y[0] * cosA - P.x[0] * sinA) * s);
  DeliverPoint(P);
}

// --- TWQ02Sensor ---

TWQ02Sensor::TWQ02Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-02";
  fLongName = "Wireless sensor (WQ-02)";
  SetBatteryThresholds42V();
}

float TWQ02Sensor::BatteryVoltage(uint8_t Raw) const { return Voltage(Raw, 2.18, 3); }

void TWQ02Sensor::HandleDataPacket(std::span<const uint8_t> APacket) {
  if (std::optional<TWQM01Data> data = DecodeWQM01Data(APacket)) HandlePoint(*data, true);
}

}  // namespace tirlo
