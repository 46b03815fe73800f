/*
 * Drives the electronic targets: methods build a short command, send it with Command or Query, and
 * keep a local copy of the target's state. A command that fails leaves this copy as it was, while
 * a getter that finds its feature absent sets 0 without asking. Initialize puts in defaults, then
 * AfterConnect stores the info block and reads the real state. The derived targets run the base
 * version of these steps first and then put their own model, geometry or extra queries on top.
 */
#include "network/wireless_target.h"

#include <array>
#include <cmath>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "firmware/product_catalog.h"

namespace tirlo {
namespace {

constexpr uint16_t kPropertiesTimeout = 10000;
// Passed by the commands that set properties, frequencies, signal or capabilities; the other
// commands pass 0.
constexpr uint16_t kSettingTimeout = 20000;

// A Boolean travels as one byte.
uint8_t BoolByte(bool value) { return value ? 1 : 0; }

// A level from 0.0 to 1.0 as a byte, halves to the even neighbour; nothing
// outside the range (NaN included).
bool SignalByte(double level, uint8_t& value) {
  if (!(level >= 0.0 && level <= 1.0)) return false;
  // 0.5 gives 127.5 and so 128; 1.0 gives 255.
  value = static_cast<uint8_t>(std::nearbyint(level * 255.0));
  return true;
}

// The properties in the order the target sends them.
template <class TBlock>
auto PropertyFields(TBlock& p) {
  // One order serves both directions: ParseProperties gets writable pointers, SetProperties const
  // ones. The buffers are sized by the struct, so a byte added to the block must be added here
  // too, at its place in the packet.
  return std::array{&p.bFreq1, &p.bFreq2,    &p.bSig1,      &p.bSig2,        &p.bLeds1,
                    &p.bLeds2, &p.bStarted, &p.bRcvPower, &p.bRcvEnabled, &p.bSync};
}

TTargetPropertiesBlock ParseProperties(std::span<const uint8_t> bytes) {
  TTargetPropertiesBlock p;
  TByteReader reader(bytes);
  for (uint8_t* field : PropertyFields(p)) reader.ReadByte(*field);
  return p;
}

TWirelessTargetCapabilities ParseCapabilities(std::span<const uint8_t> bytes) {
  TWirelessTargetCapabilities caps;
  TByteReader reader(bytes);
  reader.ReadByte(caps.bReceiver);
  reader.ReadByte(caps.bLamps);
  reader.ReadBytes(caps.bReserved);
  return caps;
}

bool FrequencyByte(int freq, uint8_t& value) {
  // The byte counts in units of 100: 2500 becomes 25 and 10000 becomes 100, while 2550 is refused
  // rather than rounded.
  if (freq > 10000 || freq % 100 != 0) return false;
  value = static_cast<uint8_t>(freq / 100);
  return true;
}

}  // namespace

void TWirelessTarget::Initialize() {
  TLockableTarget::Initialize();
  fMinSignalLevel = 10;
  fMaxSignalLevel = 250;
  fCaps = {};
  fProperties = {};
  fLedsBrightness = 0;
  fLampsBrightness = 0;
  SetGeometry(190, 95, 10, 10);
}

// The LED targets have LED 1 above LED 2.
void TWirelessTarget::SetGeometry(double distance, double ledY, double realDistance, double emulatedDistance) {
  // ledY is half the distance in the calls here: 57 with 28.5 puts the LEDs at 28.5 and -28.5.
  fLedsDistance = distance;
  LedsX = {0, 0};
  LedsY = {ledY, -ledY};
  fRealDistance = realDistance;
  fEmulatedDistance = emulatedDistance;
}

void TWirelessTarget::AfterConnect(const TTargetInfoBlock& TIB) {
  AssignInfoBlock(TIB);
  // The results are not tested: a failed query keeps the defaults or earlier values, and the next
  // ones still run. GetCapabilities must come before the receiver test below, which picks the
  // model name.
  GetProperties();
  GetLedsBrightness();
  GetLampsBrightness();
  GetCapabilities();
  if (fProductId != kProductWirelessTarget) return;
  // Only the exact value 1 counts here; firmware before 7 gets 1 from GetCapabilities without
  // being asked, so it is named RMT-01.
  if (fCaps.bReceiver == 1) {
    fModelDescription = "TIRLO electronic target";
    fModelType = "RMT-01";
  } else {
    fModelDescription = "TIRLO USB electronic target";
    fModelType = "PX4-12";
  }
}

bool TWirelessTarget::Start() {
  Log("START " + std::to_string(fIndex));
  const uint8_t cmd[] = {kCommandStart};
  if (!Command(0, cmd)) return false;
  fProperties.bStarted = 1;
  return true;
}

bool TWirelessTarget::Stop() {
  Log("STOP " + std::to_string(fIndex));
  const uint8_t cmd[] = {kCommandStop};
  if (!Command(0, cmd)) return false;
  fProperties.bStarted = 0;
  return true;
}

bool TWirelessTarget::TurnOff() {
  const uint8_t cmd[] = {kCommandTurnOff};
  if (!Command(0, cmd)) return false;
  // Frequencies, signal levels and the receiver flag stay as they were; only the LEDs and the
  // started flag are cleared.
  fProperties.bLeds1 = 0;
  fProperties.bLeds2 = 0;
  fProperties.bStarted = 0;
  return true;
}

bool TWirelessTarget::StartWithoutReceiver() {
  const uint8_t cmd[] = {kCommandStartWithoutReceiver};
  if (!Command(0, cmd)) return false;
  fProperties.bStarted = 1;
  fProperties.bRcvEnabled = 0;
  return true;
}

bool TWirelessTarget::StartWithReceiver() {
  const uint8_t cmd[] = {kCommandStartWithReceiver};
  if (!Command(0, cmd)) return false;
  fProperties.bStarted = 1;
  fProperties.bRcvEnabled = 1;
  return true;
}

bool TWirelessTarget::SetAddress(uint8_t a) {
  // Addresses run from 1 to 31 and need hardware 6 or later; nothing is stored here on success.
  if (fHWVersion < 6 || a < 1 || a > 31) return false;
  const uint8_t cmd[] = {kCommandSetAddress, a};
  return Command(0, cmd);
}

bool TWirelessTarget::GetProperties() {
  const uint8_t cmd[] = {kCommandGetProperties};
  // The answer goes into a local buffer, so a failed query cannot leave fProperties half filled.
  uint8_t answer[sizeof(TTargetPropertiesBlock)];
  if (!Query(kPropertiesTimeout, cmd, answer)) return false;
  fProperties = ParseProperties(answer);
  return true;
}

bool TWirelessTarget::SetProperties(const TTargetPropertiesBlock& Prop) {
  uint8_t cmd[1 + sizeof(TTargetPropertiesBlock)];
  TByteWriter writer(cmd);
  writer.WriteByte(kCommandSetProperties);
  for (const uint8_t* field : PropertyFields(Prop)) writer.WriteByte(*field);
  if (!Command(kSettingTimeout, cmd)) return false;
  fProperties = Prop;
  return true;
}

void TWirelessTarget::SetReceiverOn(bool Value) {
  const uint8_t cmd[] = {kCommandSetReceiverOn, BoolByte(Value)};
  // With no return value, a failed command shows itself here only by bRcvEnabled keeping its old
  // value.
  if (Command(0, cmd)) fProperties.bRcvEnabled = BoolByte(Value);
}

bool TWirelessTarget::SetSync(bool Value) {
  const uint8_t cmd[] = {kCommandSetSync, BoolByte(Value)};
  if (!Command(0, cmd)) return false;
  fProperties.bSync = BoolByte(Value);
  return true;
}

bool TWirelessTarget::SetGreenLeds(uint8_t bLeds) {
  const uint8_t cmd[] = {kCommandSetGreenLeds, bLeds};
  if (!Command(0, cmd)) return false;
  fProperties.bLeds1 = bLeds;
  return true;
}

bool TWirelessTarget::SetRedLeds(uint8_t bLeds) {
  const uint8_t cmd[] = {kCommandSetRedLeds, bLeds};
  if (!Command(0, cmd)) return false;
  fProperties.bLeds2 = bLeds;
  return true;
}

bool TWirelessTarget::SetLeds(uint8_t bGreenLeds, uint8_t bRedLeds) {
  const uint8_t cmd[] = {kCommandSetLeds, bGreenLeds, bRedLeds};
  if (!Command(0, cmd)) return false;
  fProperties.bLeds1 = bGreenLeds;
  fProperties.bLeds2 = bRedLeds;
  return true;
}

bool TWirelessTarget::SetLedsBrightness(uint8_t ALevel) {
  if (!HasLedsBrightness()) return false;
  const uint8_t cmd[] = {kCommandSetLedsBrightness, ALevel};
  if (!Command(0, cmd)) return false;
  fLedsBrightness = ALevel;
  return true;
}

bool TWirelessTarget::SetLampsBrightness(uint8_t ALamps) {
  if (!HasLampsBrightness()) return false;
  const uint8_t cmd[] = {kCommandSetLampsBrightness, ALamps};
  if (!Command(0, cmd)) return false;
  fLampsBrightness = ALamps;
  return true;
}

bool TWirelessTarget::SetFrequencies(int Freq1, int Freq2) {
  uint8_t f1 = 0, f2 = 0;
  // Both values are converted before anything is sent, so one bad frequency stops the pair.
  if (!FrequencyByte(Freq1, f1) || !FrequencyByte(Freq2, f2)) return false;
  const uint8_t cmd[] = {kCommandSetFrequencies, f1, f2};
  if (!Command(kSettingTimeout, cmd)) return false;
  fProperties.bFreq1 = f1;
  fProperties.bFreq2 = f2;
  return true;
}

bool TWirelessTarget::SetSignal(double Signal1, double Signal2) {
  uint8_t s1 = 0, s2 = 0;
  if (!SignalByte(Signal1, s1) || !SignalByte(Signal2, s2)) return false;
  const uint8_t cmd[] = {kCommandSetSignal, s1, s2};
  if (!Command(kSettingTimeout, cmd)) return false;
  fProperties.bSig1 = s1;
  fProperties.bSig2 = s2;
  return true;
}

bool TWirelessTarget::GetLedsBrightness() {
  // False has two meanings: without the feature the level becomes 0 and nothing is sent, while a
  // failed query keeps the last level.
  if (!HasLedsBrightness()) {
    fLedsBrightness = 0;
    return false;
  }
  const uint8_t cmd[] = {kCommandGetBrightness};
  uint8_t answer = 0;
  if (!Query(0, cmd, {&answer, 1})) return false;
  fLedsBrightness = answer;
  return true;
}

bool TWirelessTarget::GetLampsBrightness() {
  if (!HasLampsBrightness()) {
    fLampsBrightness = 0;
    return false;
  }
  // The same command byte as in GetLedsBrightness; here the answer is stored as the level of the
  // lamps.
  const uint8_t cmd[] = {kCommandGetBrightness};
  uint8_t answer = 0;
  if (!Query(0, cmd, {&answer, 1})) return false;
  fLampsBrightness = answer;
  return true;
}

// Firmware before 7 cannot tell: such a target has a receiver and no lamps.
bool TWirelessTarget::GetCapabilities() {
  if (fFWVersion < 7) {
    fCaps = {};
    fCaps.bReceiver = 1;
    return true;
  }
  const uint8_t cmd[] = {kCommandGetCapabilities};
  uint8_t answer[sizeof(TWirelessTargetCapabilities)];
  if (!Query(0, cmd, answer)) return false;
  fCaps = ParseCapabilities(answer);
  return true;
}

bool TWirelessTarget::SetCapabilities(const TWirelessTargetCapabilities& ACaps) {
  if (fFWVersion < 7) return false;
  uint8_t cmd[1 + sizeof(TWirelessTargetCapabilities)];
  TByteWriter writer(cmd);
  writer.WriteByte(kCommandSetCapabilities);
  // The byte order must match ParseCapabilities. The reserved bytes are sent as the caller gave
  // them, so they survive if ACaps came from a capabilities answer.
  writer.WriteByte(ACaps.bReceiver);
  writer.WriteByte(ACaps.bLamps);
  writer.WriteBytes(ACaps.bReserved);
  if (!Command(kSettingTimeout, cmd)) return false;
  fCaps = ACaps;
  return true;
}

std::string TWirelessTarget::Code128() const {
  std::string text = "TL:";
  // Any value but 0 prints 1: a receiver without lamps gives TL:10 before the serial text.
  text += fCaps.bReceiver != 0 ? '1' : '0';
  text += fCaps.bLamps != 0 ? '1' : '0';
  return text + fSerial.Code128();
}

bool TWirelessTarget::UpdateNeeded() {
  // Hardware 5 with firmware 12 needs it, with 13 it does not; other hardware versions or products
  // never do.
  return fProductId == kProductWirelessTarget && fHWVersion == 5 && fFWVersion < 13;
}

// --- TBiathlon2Target ---

void TBiathlon2Target::Initialize() {
  TWirelessTarget::Initialize();
  SetModel(kProductBiathlonTarget);
  fReceiverMode = 0;
  // Has to follow the base Initialize, which sets the 190 geometry.
  SetGeometry(50, 25, 5, 50);
}

void TBiathlon2Target::AfterConnect(const TTargetInfoBlock& TIB) {
  TWirelessTarget::AfterConnect(TIB);
  // Its third answer byte replaces the LED brightness that the base AfterConnect has dealt with
  // before.
  GetBiaProperties();
  GetReceiverMode();
}

bool TBiathlon2Target::GetCapabilities() {
  // Nothing is asked: a receiver and lamps are taken as given, so this cannot fail.
  fCaps = {};
  fCaps.bReceiver = 1;
  fCaps.bLamps = 1;
  return true;
}

bool TBiathlon2Target::SetIReds(uint8_t AMask) {
  const uint8_t cmd[] = {kCommandSetIReds, AMask};
  if (!Command(0, cmd)) return false;
  fIReds = AMask;
  return true;
}

bool TBiathlon2Target::GetBiaProperties() {
  const uint8_t cmd[] = {kCommandGetBiaProperties};
  uint8_t answer[3];
  if (!Query(0, cmd, answer)) return false;
  fIReds = answer[0];
  fFlag = answer[1];
  fLedsBrightness = answer[2];
  return true;
}

bool TBiathlon2Target::SetBiaFlag(bool ATurnOn) {
  const uint8_t cmd[] = {kCommandSetBiaFlag, BoolByte(ATurnOn)};
  if (!Command(0, cmd)) return false;
  fFlag = BoolByte(ATurnOn);
  return true;
}

bool TBiathlon2Target::SetReceiverMode(uint8_t AMode) {
  if (fHWVersion < 2) return false;
  const uint8_t cmd[] = {kCommandSetReceiverMode, AMode};
  if (!Command(0, cmd)) return false;
  fReceiverMode = AMode;
  return true;
}

bool TBiathlon2Target::GetReceiverMode() {
  // Below hardware 2 no command is sent and the mode counts as 0, matching SetReceiverMode, which
  // refuses such hardware.
  if (fHWVersion < 2) {
    fReceiverMode = 0;
    return false;
  }
  const uint8_t cmd[] = {kCommandGetReceiverMode};
  uint8_t answer = 0;
  if (!Query(0, cmd, {&answer, 1})) return false;
  fReceiverMode = answer;
  return true;
}

// --- TRFTarget ---

void TRFTarget::Initialize() {
  TWirelessTarget::Initialize();
  SetModel(kProductRapidFire);
  fIReds = 0;
  fLampStatus = 0;
  // Only this distance departs from the base geometry until AfterConnect can look at the hardware
  // version.
  fEmulatedDistance = 25;
}

void TRFTarget::AfterConnect(const TTargetInfoBlock& TIB) {
  TWirelessTarget::AfterConnect(TIB);
  // A version other than 1 and 2 keeps the geometry from Initialize, with LEDs 190 apart and 25
  // emulated.
  if (fHWVersion == 1) SetGeometry(57, 28.5, 5, 25);
  else if (fHWVersion == 2) SetGeometry(50, 25, 2.5, 25);
  GetRFProperties();
}

bool TRFTarget::GetCapabilities() {
  fCaps = {};
  fCaps.bReceiver = 1;
  fCaps.bLamps = 1;
  return true;
}

bool TRFTarget::SetIReds(uint8_t AMask) {
  const uint8_t cmd[] = {kCommandSetIReds, AMask};
  if (!Command(0, cmd)) return false;
  fIReds = AMask;
  return true;
}

bool TRFTarget::GetRFProperties() {
  const uint8_t cmd[] = {kCommandGetRFProperties};
  uint8_t answer[4];
  if (!Query(0, cmd, answer)) return false;
  fIReds = answer[0];
  fLampStatus = answer[1];
  // This level and the next replace what the base AfterConnect got from its own brightness
  // queries.
  fLedsBrightness = answer[2];
  fLampsBrightness = answer[3];
  return true;
}

// --- TTirloDovanTarget ---

void TTirloDovanTarget::Initialize() {
  TWirelessTarget::Initialize();
  SetModel(kProductDovanTarget);
  fLedsBrightness = 0;
  fLampsBrightness = 0;
}

bool TTirloDovanTarget::GetCapabilities() {
  // No query and no lamps, so after this call Code128 starts with TL:10.
  fCaps = {};
  fCaps.bReceiver = 1;
  return true;
}

}  // namespace tirlo
