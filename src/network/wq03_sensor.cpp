/*
 * Turns the packets of this sensor family into points and sends commands back by showing symbols
 * on the target. Each data packet first feeds the slow channel, which gathers battery, test sums,
 * angle and scale piece by piece, and then gives two points that use the latest of those values. A
 * command is a stored list of symbols: SendCommand shows the first one, and the answers in service
 * packets move the list on or drop it. The later models change the identity and battery figures,
 * add voltage commands or override how packets are read.
 */
#include "network/wq03_sensor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/byte_writer.h"
#include "devices/tirlo_target_object.h"
#include "network/sensor_packet.h"

namespace tirlo {
namespace {

using std::numbers::pi;

// The low-signal packet, whose serial the WQ-M02 does not stand by.
constexpr size_t kLowSignalSize = 15;
// The slow channel's period, in packets.
constexpr int kSlowPeriod = 6;
// The first point of a packet was measured this long before the second.
constexpr uint32_t kFirstPointAge = 10;
// Sensor units per relative position unit, and per word of the angle and
// distance words.
constexpr double kPositionUnit = 50;
constexpr double kWordUnit = 10000;
// Absolute scale units (per target LED distance unit).
constexpr double kAbsoluteScaleUnit = 251658240;

// Takes the pairs i < j of eleven frequencies from 1000 to 3000 Hz in steps of 200; 10 + 9 + ... +
// 1 gives exactly the 55 entries. The order is part of the protocol: symbol 0 is 1000/1200, the
// start symbol 16 is 1200/2600 and the end symbol 54 is 2800/3000.
constexpr TSymbolCodes MakeCodes() {
  TSymbolCodes codes{};
  size_t k = 0;
  for (int i = 0; i <= 9; ++i)
    for (int j = i + 1; j <= 10; ++j) codes[k++] = {1000 + 200 * i, 1000 + 200 * j};
  return codes;
}
constexpr TSymbolCodes kCodes = MakeCodes();

}  // namespace

// The derived constructors run after this one and replace the identity and, where needed, the
// battery thresholds; the filters and signal limits set here stay in force for them.
TWQ03Sensor::TWQ03Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-03";
  fLongName = "Wireless sensor (WQ-03)";
  SetBatteryThresholds42V();
  fSerial = 0xFFFF;
  SetUpFilter(fXCheb, 0.15);
  SetUpFilter(fYCheb, 0.15);
  SetSignalLimits(40, 150, 0, 55, 30);
}

TWQ03Sensor::~TWQ03Sensor() { fCommand.clear(); }

const TSymbolCodes& TWQ03Sensor::Codes() { return kCodes; }

float TWQ03Sensor::BatteryVoltage(uint8_t Raw) const { return Voltage(Raw, 2.18, 3); }

// --- Service packets ---

// Without status bits of its own the 19-byte no-signal packet means nothing.
void TWQ03Sensor::HandleServicePacket(std::span<const uint8_t> APacket) {
  std::optional<TWQ03Service> service = DecodeWQ03Service(APacket);
  // Status is tested for presence, not value, so a packet whose status bits are all zero is
  // dropped here too.
  if (!service || HandleCommonService(*service) || service->Status) return;
  UpdateBattery(service->Battery);
  if (fOnNoSignal) fOnNoSignal(*this);
}

bool TWQ03Sensor::HandleCommonService(const TWQ03Service& service) {
  switch (service.Kind) {
    case TWQ03ServiceKind::Answer: HandleCommandAnswer(service.AnswerType, service.AnswerSymbol); return true;
    case TWQ03ServiceKind::LowSignal: {
      UpdateBattery(service.Battery);
      // Lives only for the call: a handler that needs the amplitudes later must copy them.
      TTirloWQLowSignal amp;
      std::copy(service.Amplitudes.begin(), service.Amplitudes.end(), amp.Amplitudes);
      if (fOnLowSignal) fOnLowSignal(*this, &amp);
      return true;
    }
    default: return false;
  }
}

// --- Data packets ---

void TWQ03Sensor::SlowChannel(uint8_t counter, uint8_t value) {
  switch (counter % kSlowPeriod) {
    case 0:
      // Counter 0 alone carries the battery; the other multiples of six (6, 12, ...) carry the
      // first test sum.
      if (counter == 0) UpdateBattery(value);
      else fTestSum = value;
      break;
    case 1: fTestSum2 = value; break;
    case 2:
      fAngleWord = value;
      fAngleBits = true;
      break;
    case 3:
      fAngleWord = static_cast<int16_t>((fAngleWord & 0xFF) | value << 8);
      // A high byte counts only while a low byte is waiting; without one the previous angle stays
      // in use.
      if (fAngleBits) TakeAngle();
      fAngleBits = false;
      break;
    case 4:
      fDistanceWord = value;
      fDistanceBits = true;
      break;
    default:
      fDistanceWord = static_cast<uint16_t>((fDistanceWord & 0xFF) | value << 8);
      if (fDistanceBits) {
        double ledsDistance = Geometry().LedsDistance;
        // The scale for relative positions: a word of 10000 with LEDs 150 apart gives 3, and the
        // visible distance below comes out five times that, 15.
        fScale = fDistanceWord / kWordUnit * ledsDistance / kPositionUnit;
        fVisibleDistance = fDistanceWord / kWordUnit * 5 * ledsDistance / kPositionUnit;
      }
      fDistanceBits = false;
      break;
  }
}

// The word is the sine of the roll angle; an odd word marks the far half.
void TWQ03Sensor::TakeAngle() {
  // The clamp is needed because the word can reach beyond +-10000, where asin gives NaN. A word of
  // 5000 is 30 degrees; 5001 is odd and becomes 180 - 30 = 150, and -5001 becomes -150.
  double a = std::asin(std::clamp(fAngleWord / kWordUnit, -1.0, 1.0));
  if (fAngleWord & 1) a = a >= 0 ? pi - a : -pi - a;
  TGeometry g = Geometry();
  // The target's LEDs need not lie level, so the direction of their own line is taken off; the
  // result is then brought back into (-pi, pi].
  a -= SegmentAngle(g.LedsX[1], g.LedsY[1], g.LedsX[0], g.LedsY[0]);
  while (a > pi) a -= 2 * pi;
  while (a <= -pi) a += 2 * pi;
  fAngle = a;
}

std::optional<TWQ03Data> TWQ03Sensor::DecodeData(std::span<const uint8_t> APacket) const {
  return DecodeWQ03Data(APacket);
}

// An absolute scale in the tail replaces the one from the slow channel.
void TWQ03Sensor::TakeScale(const TWQ03Data& data) {
  fDynamicScale = data.Scale.has_value();
  // A raw scale equal to the divisor, with LEDs 150 apart, gives 150 / 50 = 3.
  if (data.Scale) fScale = *data.Scale / kAbsoluteScaleUnit * Geometry().LedsDistance / kPositionUnit;
}

void TWQ03Sensor::HandleDataPacket(std::span<const uint8_t> APacket) {
  std::optional<TWQ03Data> data = DecodeData(APacket);
  if (!data) return;
  // Goes before TakeScale, so that a scale in this packet's tail wins over a distance word
  // completed by the same packet. Both points below then use the updated angle and scale.
  SlowChannel(data->Counter, data->Slow);
  if (data->Status) fDeviceStatusBits = *data->Status;
  TakeScale(*data);
  TQueuedPoint_V1 P;
  if (data->HasMic) {
    P.micidx = data->MicIndex;
    P.mic = data->Mic;
  }
  bool absolute = data->Scale.has_value();
  P.dwCounter = data->Counter;
  P.dwSampleCounter = 0;
  P.targetindex = Geometry().Index;
  P.OffScale = data->OffScale;
  P.OffScaleBits = 255;
  P.VisibleDistance = fVisibleDistance;
  P.sum[1] = fTestSum;
  P.sum[2] = fTestSum2;
  P.sum[0] = P.sum[1] + P.sum[2];
  // Both sums start at 0 and arrive in different packets, so points stay invalid until the slow
  // channel has brought a nonzero value for each.
  P.valid = !(P.sum[1] < 1 || P.sum[2] < 1);
  P.angle = fAngle;
  P.scale = fScale;
  uint32_t now = Now();
  // The older position pair goes first, so that the filters and the receivers of points see them
  // in time order.
  P.dwTick = now - kFirstPointAge;
  TakePoint(P, data->Positions[0], data->Positions[1], absolute);
  P.dwTick = now;
  TakePoint(P, data->Positions[2], data->Positions[3], absolute);
}

// A handler or queue that throws loses its point; the packet goes on.
void TWQ03Sensor::TakePoint(TQueuedPoint_V1& P, int16_t x, int16_t y, bool absolute) {
  // Absolute positions are not divided by the position unit: with a scale of 3, a raw 100 becomes
  // 300 when absolute and 100 / 50 * 3 = 6 when relative.
  P.x[0] = absolute ? x * fScale : x / kPositionUnit * fScale;
  P.y[0] = absolute ? y * fScale : y / kPositionUnit * fScale;
  double cosA = std::cos(P.angle), sinA = std::sin(P.angle);
  // Turns the point back by the roll angle before filtering: at 90 degrees (0, 10) becomes (10,
  // 0). The filters have taken the point even if its delivery then throws.
  P.xmm = fXCheb.Filter(P.x[0] * cosA + P.y[0] * sinA);
  P.ymm = fYCheb.Filter(P.y[0] * cosA - P.x[0] * sinA);
  try {
    DeliverPoint(P);
  } catch (...) {
  }
}

// --- Commands ---

bool TWQ03Sensor::ShowCode(uint8_t k) {
  if (!fTarget || k >= kCodes.size()) return false;
  return fTarget->SetFrequencies(kCodes[k].first, kCodes[k].second);
}

// Start, each byte's low then high nibble (a nibble equal to the symbol
// before it is marked as a repeat), end.
bool TWQ03Sensor::SendCommand(std::span<const uint8_t> Data) {
  if (Data.empty()) return false;
  fCommand.clear();
  fCommand.push_back(kSymbolStart);
  for (uint8_t byte : Data) {
    for (uint8_t nibble : {static_cast<uint8_t>(byte & 0x0F), static_cast<uint8_t>(byte >> 4)}) {
      // Showing the same symbol twice would not change the target's frequencies, so the repeat
      // symbol goes in between. Bytes F1 02 11 00 become 16, 1, 15, 2, 0, 1, 33, 1, 0, 33, 0, 54.
      // The start symbol is above any nibble, so the first nibble never gets a repeat.
      if (nibble == fCommand.back()) fCommand.push_back(kSymbolRepeat);
      fCommand.push_back(nibble);
    }
  }
  fCommand.push_back(kSymbolEnd);
  fCommandIndex = 0;
  return ShowCode(fCommand[0]);
}

bool TWQ03Sensor::ResetCommand() {
  fCommand.clear();
  fCommandIndex = 0;
  return ShowCode(kSymbolIdle);
}

// Command code, the value's size, then the value.
bool TWQ03Sensor::SetSerialNumber(uint16_t wSerial) {
  uint8_t data[4];
  TByteWriter writer(data);
  writer.WriteByte(kCommandSerialNumber);
  writer.WriteByte(sizeof wSerial);
  writer.WriteWord(wSerial);
  return SendCommand(data);
}

// True means only that the start symbol is showing; that the command was carried out is told later
// through fOnCommandSuccess.
bool TWQ03Sensor::StoreCalibrationScale(uint32_t dwScale) {
  uint8_t data[6];
  TByteWriter writer(data);
  writer.WriteByte(kCommandCalibrationScale);
  writer.WriteByte(sizeof dwScale);
  writer.WriteLong(dwScale);
  return SendCommand(data);
}

void TWQ03Sensor::HandleCommandAnswer(uint8_t type, uint8_t symbol) {
  switch (type) {
    case kAnswerResult:
      if (symbol == kSymbolIdle) {
        if (fOnCommandCancel) fOnCommandCancel(*this);
      } else if (symbol == kSymbolEnd) {
        // Cleared before the handler runs, so that a new command started by the handler is not
        // wiped here.
        fCommand.clear();
        fCommandIndex = 0;
        if (fOnCommandSuccess) fOnCommandSuccess(*this);
      }
      break;
    case kAnswerSymbol:
      // The answer must name the symbol now showing. Once the end symbol is confirmed the list is
      // used up and the target goes to idle; a wrong symbol, or an answer with no command in
      // progress, leads to idle as well.
      if (fCommandIndex < static_cast<int32_t>(fCommand.size()) && symbol == fCommand[fCommandIndex]) {
        ++fCommandIndex;
        if (fCommandIndex < static_cast<int32_t>(fCommand.size())) ShowCode(fCommand[fCommandIndex]);
        else ResetCommand();
      } else {
        ResetCommand();
      }
      break;
    default: ResetCommand(); break;
  }
}

// --- The other models ---

TWQ03V2Sensor::TWQ03V2Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-03V2";
  fHasVoltageControl = true;
}

// The size byte is 0 because no value follows: the symbols are 16, 2, 15, 0, 33, 0, 54.
bool TWQ03V2Sensor::SetHigherVoltage() {
  const uint8_t data[] = {kCommandHigherVoltage, 0};
  return SendCommand(data);
}

bool TWQ03V2Sensor::SetLowerVoltage() {
  const uint8_t data[] = {kCommandLowerVoltage, 0};
  return SendCommand(data);
}

TWQ05Sensor::TWQ05Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-05";
  fLongName = "Wireless sensor (WQ-05)";
  SetBatteryThresholds15V();
  fHasVoltageControl = false;
}

float TWQ05Sensor::BatteryVoltage(uint8_t Raw) const { return Voltage(Raw, 2.62, 2); }

TWQM02Sensor::TWQM02Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-M02";
  fLongName = "Wireless sensor (WQ-M02)";
  SetBatteryThresholds15V();
  fSerial = 0xFFFF;
  fHasVoltageControl = false;
}

bool TWQM02Sensor::GetSerialFromPacket(std::span<const uint8_t> APacket) {
  // Both tests are needed: a data packet of the same length still goes to the base method.
  if (IsSensorServicePacket(APacket) && SensorPacketLength(APacket) == kLowSignalSize) return false;
  return TWQ03Sensor::GetSerialFromPacket(APacket);
}

float TWQM02Sensor::BatteryVoltage(uint8_t Raw) const { return Voltage(Raw, 2.06, 2); }

TWQM02V2Sensor::TWQM02V2Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-M02V2";
  fLongName = "Wireless sensor (WQ-M02V2)";
}

TWQM02V3Sensor::TWQM02V3Sensor() {
  fHardwareId = kModel;
  fShortName = "WQ-M02V3";
  fLongName = "Wireless sensor (WQ-M02V3)";
}

void TWQM02V3Sensor::HandleServicePacket(std::span<const uint8_t> APacket) {
  std::optional<TWQ03Service> service = DecodeWQ03Service(APacket);
  if (!service || HandleCommonService(*service)) return;
  UpdateBattery(service->Battery);
  // Stored before the event, so the handler sees the new bits; a packet without status clears the
  // old ones.
  fDeviceStatusBits = service->Status.value_or(0);
  if (fOnNoSignal) fOnNoSignal(*this);
}

std::optional<TWQ03Data> TWQM02V3Sensor::DecodeData(std::span<const uint8_t> APacket) const {
  return DecodeWQM02V3Data(APacket);
}

}  // namespace tirlo
