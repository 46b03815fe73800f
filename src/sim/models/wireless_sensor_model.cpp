/*
 * Turns simulated time into the packets a sensor radios, and frequencies shown on its target into
 * commands. Run converts the time since its last call into slots, lets the WQ-03 family look at
 * the target through Watch, which queues answers, then sends those ahead of the slots' own
 * packets. OnAir is the last step for both kinds. Counters, path position and a half-received
 * command live in the model; settings, command log and packet count live in the shared state.
 */
#include "sim/models/wireless_sensor_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tirlo::sim {
namespace {

constexpr uint8_t kServiceBit = 0x20;
constexpr uint8_t kInvertedBit = 0x40;
constexpr uint8_t kModelWithoutClass = 1;

constexpr uint8_t kWQM01DataLength = 22;
constexpr uint8_t kWQ03DataLength = 14;
constexpr uint8_t kAnswerLength = 7;
constexpr uint8_t kLowSignalLength = 16;
constexpr uint8_t kWQM02LowSignalLength = 15;
constexpr uint8_t kNoSignalLength = 18;

constexpr uint8_t kAnswerConfirm = 2;
constexpr uint8_t kAnswerResult = 1;

// Frequencies of the symbol table: (kBaseHz + kStepHz i, kBaseHz + kStepHz j), i < j <= kLastStep.
constexpr uint32_t kBaseHz = 1000;
constexpr uint32_t kStepHz = 200;
// Steps 0 to 10 are the frequencies 1000 to 3000 Hz, which form 10 + 9 + ... + 1 = 55 pairs,
// matching kNumSymbols.
constexpr uint32_t kLastStep = 10;

// The WQ-M01 family's spots: this far apart, with this amplitude sum each.
constexpr double kSpotDistance = 400;
constexpr double kSpotSum = 10000;
constexpr double kAmplitudeUnit = 12;  // a word is the amplitude times this
// The WQ-03 family's slow channel.
constexpr uint8_t kTestSum = 100;
constexpr uint16_t kAngleWordNoRoll = 10000;
// WQ-M01 and WQ-02 report a low battery every this many slots.
constexpr uint64_t kBatteryReportEvery = 50;
// Slots a sensor sends at most in one run; older ones are skipped.
constexpr uint64_t kMaxBurst = 10;

constexpr uint8_t kCommandScale = 0xF0;
constexpr uint8_t kCommandSerial = 0xF1;
constexpr uint8_t kCommandVoltageUp = 0xF2;
constexpr uint8_t kCommandVoltageDown = 0xF3;

void PutWord(TSensorPacket& p, size_t at, uint16_t w) {
  p[at] = static_cast<uint8_t>(w);
  p[at + 1] = static_cast<uint8_t>(w >> 8);
}

uint16_t SignedWord(double v) {
  double limited = std::clamp(std::round(v), double{std::numeric_limits<int16_t>::min()},
                              double{std::numeric_limits<int16_t>::max()});
  return static_cast<uint16_t>(static_cast<int16_t>(limited));
}

// The middle battery level of the model, below which WQ-M01 and WQ-02
// report their battery.
double MiddleBattery(uint8_t model) { return model == kWQM01 ? (2 * 1.15 + 1.55) / 3 : 3.6; }

bool IsWQM02Family(uint8_t model) { return model == kWQM02 || model == kWQM02V2 || model == kWQM02V3; }

}  // namespace

std::optional<uint8_t> SymbolOfFrequencies(uint32_t freq1, uint32_t freq2) {
  if (freq1 < kBaseHz || freq2 < kBaseHz || (freq1 - kBaseHz) % kStepHz || (freq2 - kBaseHz) % kStepHz)
    return std::nullopt;
  uint32_t i = (freq1 - kBaseHz) / kStepHz, j = (freq2 - kBaseHz) / kStepHz;
  if (i >= j || j > kLastStep) return std::nullopt;
  uint32_t symbol = 0;
  // Row a holds the 10 - a pairs whose lower step is a. For 1400 and 2000 Hz, i = 2 and j = 5:
  // rows 0 and 1 give 10 + 9 = 19, and 5 - 2 - 1 adds 2, so the symbol is 21.
  for (uint32_t a = 0; a < i; ++a) symbol += kLastStep - a;
  return static_cast<uint8_t>(symbol + j - i - 1);
}

// Counts the symbol down while walking the pairs in order: 54 ends at 2800 and 3000 Hz. From 55 on
// the loops run out and give {0, 0}, which SymbolOfFrequencies rejects.
std::pair<uint32_t, uint32_t> FrequenciesOfSymbol(uint8_t symbol) {
  for (uint32_t i = 0; i < kLastStep; ++i) {
    for (uint32_t j = i + 1; j <= kLastStep; ++j) {
      if (symbol-- == 0) return {kBaseHz + kStepHz * i, kBaseHz + kStepHz * j};
    }
  }
  return {0, 0};
}

TWirelessSensorModel::TWirelessSensorModel(TWirelessSensorState& state) : fState(&state) {}

std::vector<TSensorPacket> TWirelessSensorModel::Run(uint64_t clockUs, const TSensorTargetView* target) {
  // Slots come at the rate in force since the last run.
  constexpr uint64_t kUsPerSecond = 1000000;
  // Credit is microseconds times packets per second, so a slot costs 1000000: at rate 50, 30000 us
  // add 1500000, one slot with 500000 carried over. A clock that steps back adds nothing.
  fCredit += (clockUs > fClockUs ? clockUs - fClockUs : 0) * fState->Rate;
  fClockUs = clockUs;
  uint64_t due = fCredit / kUsPerSecond;
  fCredit %= kUsPerSecond;
  // Comes after the credit is settled, so slots that fell due while off or without a target are
  // dropped instead of bursting out later.
  if (!fState->On || !target) return {};
  // Watching before TakeAnswers lets the answer to a new symbol leave in the same run.
  if (IsWQ03Family(fState->Model)) Watch(target->Freq1, target->Freq2);
  std::vector<TSensorPacket> packets = TakeAnswers();
  for (uint64_t n = std::min(due, kMaxBurst); n > 0; --n) packets.push_back(NextPacket(target->LedsDistance));
  return packets;
}

TSensorPacket TWirelessSensorModel::NextPacket(double ledsDistance) {
  TSensorPacket packet = RegularPacket(ledsDistance);
  ++fSlots;
  return OnAir(std::move(packet));
}

TSensorPacket TWirelessSensorModel::RegularPacket(double ledsDistance) {
  const TWirelessSensorState& s = *fState;
  if (!IsWQ03Family(s.Model)) {
    // True in slots 49, 99 and so on, counting from 0. The report replaces the slot's data, so
    // counter and path stay put. For WQ-M01, raw 85 (1.276 V) reports and 86 (1.291 V) does not.
    bool report = fSlots % kBatteryReportEvery == kBatteryReportEvery - 1 &&
                  SensorBatteryVolts(s.Model, s.BatteryRaw) < MiddleBattery(s.Model);
    if (report) {
      TSensorPacket p = ServicePacket(6);
      p[4] = 0;
      p[5] = s.BatteryRaw;
      return p;
    }
    if (s.Signal == TWirelessSignal::None) return NoSignal();
    return WQM01Data(ledsDistance);
  }
  if (s.Signal == TWirelessSignal::None) return NoSignal();
  if (s.Signal == TWirelessSignal::Low) return LowSignal();
  return WQ03Data(ledsDistance);
}

TSensorPacket TWirelessSensorModel::ServicePacket(uint8_t length) {
  TSensorPacket p(length, 0);
  // Length shares the byte with the flags and must stay below 32: 7 gives 0x27. It must also be at
  // least 4, to hold the model and serial number.
  p[0] = static_cast<uint8_t>(length | kServiceBit);
  p[1] = fState->Model;
  PutWord(p, 2, fState->Serial);
  return p;
}

TSensorPacket TWirelessSensorModel::NoSignal() {
  if (!IsWQ03Family(fState->Model)) {
    TSensorPacket p = ServicePacket(5);
    p[4] = 1;
    return p;
  }
  bool withStatus = fState->Model == kWQM02V3;
  TSensorPacket p = ServicePacket(withStatus ? kNoSignalLength + 1 : kNoSignalLength);
  p[15] = fState->BatteryRaw;
  if (withStatus) p[18] = fState->CrystalFailure ? 1 : 0;
  return p;
}

TSensorPacket TWirelessSensorModel::LowSignal() {
  TSensorPacket p = ServicePacket(IsWQM02Family(fState->Model) ? kWQM02LowSignalLength : kLowSignalLength);
  std::copy(fState->LowSignalAmplitudes.begin(), fState->LowSignalAmplitudes.end(), p.begin() + 4);
  p[12] = fState->BatteryRaw;
  return p;
}

TSensorPacket TWirelessSensorModel::Answer(uint8_t type, uint8_t symbol) {
  TSensorPacket p = ServicePacket(kAnswerLength);
  p[4] = type;
  p[5] = symbol;
  return p;
}

TSensorPathPoint TWirelessSensorModel::NextPoint() {
  const auto& path = fState->Path;
  if (path.empty()) return {};
  // The modulo on reading matters when Path was shortened through the state since the last call.
  TSensorPathPoint p = path[fPathIndex % path.size()];
  fPathIndex = (fPathIndex + 1) % path.size();
  return p;
}

// Two LED spots kSpotDistance apart, LED 1 above LED 2, centred on the path
// point in sensor units; each spot's four channel amplitudes add up to
// kSpotSum and put the spot where it is.
TSensorPacket TWirelessSensorModel::WQM01Data(double ledsDistance) {
  const TWirelessSensorState& s = *fState;
  TSensorPacket p(kWQM01DataLength, 0);
  p[0] = kWQM01DataLength;
  p[1] = s.Model;
  PutWord(p, 2, s.Serial);
  p[4] = s.Model == kWQ02 ? static_cast<uint8_t>(fCounter & 0x7F) : fCounter;
  uint8_t channel = fCounter & 7;
  // Fixed point with 16 fraction bits: 4.0 becomes 0x00040000, sent low byte first over channels 0
  // to 3 as 00, 00, 04, 00.
  auto coefficient = static_cast<uint32_t>(std::llround(s.DistanceK * 65536));
  if (channel < 4) p[5] = static_cast<uint8_t>(coefficient >> (8 * channel));
  else if (channel == 4) p[5] = s.BatteryRaw;
  else p[5] = s.XT[channel - 5];

  TSensorPathPoint point = NextPoint();
  double perUnit = kSpotDistance / ledsDistance;
  for (int e = 0; e < 2; ++e) {
    double x = point.X * perUnit;
    double y = point.Y * perUnit + (e == 0 ? kSpotDistance / 2 : -kSpotDistance / 2);
    // The host's x = A0 + A1 - A2 - A3 and y = A0 + A2 - A1 - A3, times 2000 / sum.
    double u = x * kSpotSum / 2000, v = y * kSpotSum / 2000;
    // Solves the host's two formulas with the sum held at 10000. For a point at the centre LED 1
    // has y = 200, so v = 1000 and the amplitudes are 2750, 2250, 2750, 2250, sent as 33000,
    // 27000, 33000, 27000.
    double a[4] = {(kSpotSum + u + v) / 4, (kSpotSum + u - v) / 4, (kSpotSum - u + v) / 4, (kSpotSum - u - v) / 4};
    for (int c = 0; c < 4; ++c) {
      // Points far from the centre would need amplitudes outside the word's range; after clamping,
      // the spot no longer matches the path.
      double word = std::clamp(std::round(a[c] * kAmplitudeUnit), 0.0, 65535.0);
      PutWord(p, 6 + 2 * (2 * c + e), static_cast<uint16_t>(word));
    }
  }
  fCounter = static_cast<uint8_t>(s.Model == kWQ02 ? (fCounter + 1) & 0x7F : fCounter + 1);
  return p;
}

// Positions x 50 / scale, the scale being what the host takes from the
// distance word.
TSensorPacket TWirelessSensorModel::WQ03Data(double ledsDistance) {
  const TWirelessSensorState& s = *fState;
  bool withStatus = s.Model == kWQM02V3;
  TSensorPacket p(withStatus ? kWQ03DataLength + 1 : kWQ03DataLength, 0);
  p[0] = static_cast<uint8_t>(p.size());
  p[1] = s.Model;
  PutWord(p, 2, s.Serial);
  p[4] = fCounter;
  // The counter wraps from 127 to 0, cutting the six-step cycle short after step 1. Battery goes
  // out once in 128 data packets, at counter 0; counters 6, 12 and so on carry the test sum.
  switch (fCounter % 6) {
    case 0: p[5] = fCounter == 0 ? s.BatteryRaw : kTestSum; break;
    case 1: p[5] = kTestSum; break;
    case 2: p[5] = static_cast<uint8_t>(kAngleWordNoRoll); break;
    case 3: p[5] = static_cast<uint8_t>(kAngleWordNoRoll >> 8); break;
    case 4: p[5] = static_cast<uint8_t>(s.DistanceWord); break;
    default: p[5] = static_cast<uint8_t>(s.DistanceWord >> 8); break;
  }
  // Word 10000 and a distance of 190 give 3.8, so X = 10 is sent as 500 / 3.8, rounded to 132. A
  // zero distance word sends positions of 0 instead of dividing by zero.
  double scale = s.DistanceWord / 10000.0 * ledsDistance / 50;
  for (size_t at : {6u, 10u}) {
    TSensorPathPoint point = NextPoint();
    PutWord(p, at, SignedWord(scale > 0 ? point.X * 50 / scale : 0));
    PutWord(p, at + 2, SignedWord(scale > 0 ? point.Y * 50 / scale : 0));
  }
  if (withStatus) p[14] = s.CrystalFailure ? 1 : 0;
  fCounter = static_cast<uint8_t>((fCounter + 1) & 0x7F);
  return p;
}

TSensorPacket TWirelessSensorModel::OnAir(TSensorPacket packet) {
  // Answers and slot packets share this count, so both advance a fault's Every.
  uint64_t n = ++fState->PacketsSent;
  bool truncate = false;
  for (const TSensorPacketFault& fault : fState->Faults) {
    if (fault.Every == 0 || n % fault.Every != 0) continue;
    switch (fault.Kind) {
      case TSensorPacketFault::TKind::UnknownModel: packet[1] = kModelWithoutClass; break;
      case TSensorPacketFault::TKind::Corrupted:
        for (size_t i = 4; i < packet.size(); ++i) packet[i] ^= static_cast<uint8_t>((0x5B + 37 * i + n) | 1);
        break;
      case TSensorPacketFault::TKind::Truncated: truncate = true; break;
    }
  }
  // Byte 0 stays plain so the receiver can read the length and the inverted bit before undoing the
  // inversion.
  if (fState->Inverted) {
    packet[0] |= kInvertedBit;
    for (size_t i = 1; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(~packet[i]);
  }
  if (truncate) packet.resize(std::max<size_t>(1, packet.size() / 2));
  return packet;
}

std::vector<TSensorPacket> TWirelessSensorModel::TakeAnswers() {
  std::vector<TSensorPacket> answers;
  answers.swap(fAnswers);
  for (TSensorPacket& answer : answers) answer = OnAir(std::move(answer));
  return answers;
}

void TWirelessSensorModel::Watch(uint32_t freq1, uint32_t freq2) {
  std::optional<uint8_t> symbol = SymbolOfFrequencies(freq1, freq2);
  // An unchanged pair counts once, hence symbol 33 between equal nibbles. A pair that is no symbol
  // is remembered too, so the same symbol shown after it counts as new.
  if (symbol == fLastSymbol) return;
  fLastSymbol = symbol;
  if (symbol) SeeSymbol(*symbol);
}

void TWirelessSensorModel::SeeSymbol(uint8_t symbol) {
  if (symbol == kSymbolIdle) {
    if (fInCommand) ++fState->AbandonedCommands;
    fInCommand = false;
    fNibbles.clear();
    return;
  }
  // A start inside a command discards its nibbles and begins again, without counting it as
  // abandoned.
  if (symbol == kSymbolStart) {
    fInCommand = true;
    fNibbles.clear();
  }
  if (!fInCommand) return;
  if (symbol < 16) fNibbles.push_back(symbol);
  // Queued before EndCommand runs, so the confirmation of 54 precedes the result.
  fAnswers.push_back(Answer(kAnswerConfirm, symbol));
  if (symbol == kSymbolEnd) EndCommand();
}

// [code][count][data], low nibble first.
void TWirelessSensorModel::EndCommand() {
  fInCommand = false;
  std::vector<uint8_t> bytes;
  // Nibbles 1, 15, 2, 0, 2, 13, 4, 0 become F1 02 D2 04: set serial number 0x04D2, or 1234. An odd
  // last nibble is left out here and fails the check below.
  for (size_t i = 0; i + 1 < fNibbles.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(fNibbles[i] | fNibbles[i + 1] << 4));
  bool wellFormed = fNibbles.size() % 2 == 0 && bytes.size() >= 2 && bytes[1] == bytes.size() - 2;
  fNibbles.clear();
  TSensorCommandRecord record;
  if (!bytes.empty()) record.Code = bytes[0];
  if (bytes.size() > 2) record.Data.assign(bytes.begin() + 2, bytes.end());
  record.CarriedOut = wellFormed && CarryOut(record.Code, record.Data);
  fAnswers.push_back(Answer(kAnswerResult, record.CarriedOut ? kSymbolEnd : kSymbolIdle));
  // The answer went out under the old serial number; the new one counts from now.
  if (record.CarriedOut && record.Code == kCommandSerial)
    fState->Serial = static_cast<uint16_t>(record.Data[0] | record.Data[1] << 8);
  fState->Commands.push_back(std::move(record));
}

bool TWirelessSensorModel::CarryOut(uint8_t code, const std::vector<uint8_t>& data) {
  switch (code) {
    // Checks the size only; EndCommand writes the number after the answer is built.
    case kCommandSerial: return data.size() == 2;
    case kCommandScale:
      if (data.size() != 4) return false;
      fState->CalibrationScale = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24);
      return true;
    case kCommandVoltageUp:
    case kCommandVoltageDown:
      if (!data.empty() || fState->Model != kWQ03V2) return false;
      fState->VoltageSteps += code == kCommandVoltageUp ? 1 : -1;
      return true;
    default: return false;
  }
}

}  // namespace tirlo::sim
