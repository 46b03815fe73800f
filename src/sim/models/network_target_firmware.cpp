/*
 * Turns the bytes of one command into changes of a target's recorded state and a reply, with the
 * application's or the bootloader's command set chosen by the target's mode. The info command is
 * answered ahead of that choice, so it works in both modes. The length, product and version checks
 * come before the changes, so a command met with silence leaves the state as it was. A restart is
 * only asked for in the reply: Mode is not changed here, and carrying the restart out is left to
 * the caller.
 */
#include "sim/models/network_target_firmware.h"

#include <algorithm>

namespace tirlo::sim {
namespace {

// The application firmware's commands.
constexpr uint8_t kStart = 0x10;
constexpr uint8_t kStop = 0x11;
constexpr uint8_t kTurnOff = 0x12;
constexpr uint8_t kStartWithoutReceiver = 0x15;
constexpr uint8_t kStartWithReceiver = 0x16;
constexpr uint8_t kSetAddress = 0x17;
constexpr uint8_t kGetProperties = 0x21;
constexpr uint8_t kSetProperties = 0x22;
constexpr uint8_t kSetReceiverOn = 0x23;
constexpr uint8_t kSetSync = 0x24;
constexpr uint8_t kSetIReds = 0x25;
constexpr uint8_t kGetOwnProperties = 0x26;  // biathlon and rapid-fire
constexpr uint8_t kSetBiathlonFlag = 0x27;
constexpr uint8_t kSetReceiverMode = 0x28;
constexpr uint8_t kGetReceiverMode = 0x29;
constexpr uint8_t kSetGreenLeds = 0x30;  // the blinker blinks
constexpr uint8_t kSetRedLeds = 0x31;
constexpr uint8_t kSetLeds = 0x32;
constexpr uint8_t kSetLedsBrightness = 0x33;
constexpr uint8_t kSetLampsBrightness = 0x34;
constexpr uint8_t kSetFrequencies = 0x40;
constexpr uint8_t kSetSignal = 0x50;
// The bootloader uses 0x61 and 0x62 as well, for writing a block and for reconnecting, so these
// bytes mean nothing until the mode is known.
constexpr uint8_t kLock = 0x61;
constexpr uint8_t kUnlock = 0x62;
constexpr uint8_t kGetBrightness = 0x71;
constexpr uint8_t kGetCapabilities = 0x72;
constexpr uint8_t kSetCapabilities = 0x73;
// The bootloader's.
constexpr uint8_t kErase = 0x60;
constexpr uint8_t kReconnect = 0x62;
constexpr uint8_t kValidate = 0x63;
constexpr uint8_t kHardwareInfo = 0x64;
constexpr uint8_t kSetSynchro = 0x65;
constexpr uint8_t kSerialNum = 0x66;
constexpr uint8_t kDeviceKey = 0x6A;

// A write frame is the command byte, a data count, a two-byte address and eight data bytes: 1 + 1
// + 2 + 8 = 12. It keeps this size when the count is below 8.
constexpr size_t kBlockFrameSize = 12;
constexpr size_t kBlockSize = 8;

// Where the properties block keeps what the commands set.
constexpr size_t kFreq1 = 0, kSig1 = 2, kLeds1 = 4, kLeds2 = 5, kStarted = 6, kRcvPower = 7, kRcvEnabled = 8,
                 kSync = 9;
// Compared with VersionFW, whereas the three hardware limits that follow are compared with
// VersionHW.
constexpr uint16_t kFirstVersionWithCapabilities = 7;
constexpr uint16_t kFirstHardwareWithAddress = 6;
constexpr uint16_t kFirstHardwareWithBrightness = 3;
constexpr uint16_t kFirstHardwareWithReceiverMode = 2;
constexpr uint8_t kLastAddress = 31;

using TBytes = std::vector<uint8_t>;

// Low byte first: 2617 is 0x0A39 and goes out as 0x39, 0x0A.
void PutWord(TBytes& bytes, uint16_t w) {
  bytes.push_back(static_cast<uint8_t>(w));
  bytes.push_back(static_cast<uint8_t>(w >> 8));
}

// Without an argument the answer is present but empty, which the caller can tell from Silence(),
// where the optional holds nothing.
TTargetReply Answer(TBytes bytes = {}) { return {std::move(bytes), std::nullopt, false}; }
TTargetReply Silence() { return {}; }

// Adds up to 17 bytes: index, type, three words, eight bytes of serial number and the lock flag.
// InfoIndex and InfoTargetType replace only the first two bytes; the rest stays true.
TBytes InfoBlock(const TNetworkTargetState& t, uint8_t index) {
  bool application = t.Mode == TTargetMode::Application;
  TBytes info = {t.InfoIndex.value_or(index), t.InfoTargetType.value_or(application ? 1 : 2)};
  PutWord(info, t.ProductId);
  PutWord(info, t.VersionFW);
  PutWord(info, t.VersionHW);
  info.insert(info.end(), t.SerialNum.b.begin(), t.SerialNum.b.end());
  // Locked keeps its value while the bootloader runs, but the bootloader reports 0 for it.
  info.push_back(application && t.Locked ? 1 : 0);
  return info;
}

bool IsOwnKey(const TNetworkTargetState& t, std::span<const uint8_t> key) {
  // The sizes must be compared first: std::equal takes its length from the key alone, so an empty
  // or shortened key would otherwise count as a match and a longer one would read past the stored
  // key.
  return key.size() == t.DeviceKey.b.size() && std::equal(key.begin(), key.end(), t.DeviceKey.b.begin());
}

// The night-mode blinker knows few commands.
TTargetReply BlinkerCommand(TNetworkTargetState& t, std::span<const uint8_t> cmd) {
  // kSetGreenLeds comes without an argument here, while the LED targets want a level byte with it.
  // It and kTurnOff are acknowledged but leave no trace in the state.
  switch (cmd[0]) {
    case kTurnOff:
    case kSetGreenLeds:
      if (cmd.size() != 1) return Silence();
      return Answer();
    case kGetProperties:
      if (cmd.size() != 1) return Silence();
      return Answer({t.BlinkerProperties.begin(), t.BlinkerProperties.end()});
    case kSetProperties:
      // One command byte and eight property bytes, nine in all. The exact match also keeps the
      // copy inside the array.
      if (cmd.size() != 1 + t.BlinkerProperties.size()) return Silence();
      std::copy(cmd.begin() + 1, cmd.end(), t.BlinkerProperties.begin());
      return Answer();
    default: return Silence();
  }
}

bool HasBrightness(const TNetworkTargetState& t) {
  return t.ProductId == kProductBiathlonTarget || t.ProductId == kProductRapidFire ||
         t.VersionHW >= kFirstHardwareWithBrightness;
}

// Differs from HasBrightness for the biathlon target alone: with hardware 1 or 2 it takes a LED
// brightness but not a lamps brightness.
bool HasLampsBrightness(const TNetworkTargetState& t) {
  return t.ProductId == kProductRapidFire || t.VersionHW >= kFirstHardwareWithBrightness;
}

// Commands of the biathlon and rapid-fire targets alone.
TTargetReply OwnCommand(TNetworkTargetState& t, std::span<const uint8_t> cmd) {
  bool biathlon = t.ProductId == kProductBiathlonTarget;
  bool rapidFire = t.ProductId == kProductRapidFire;
  bool receiverMode = biathlon && t.VersionHW >= kFirstHardwareWithReceiverMode;
  // LedTargetCommand passes on whatever it does not know, for any LED product, so the cases have
  // to check the product themselves.
  switch (cmd[0]) {
    case kSetIReds:
      if (!(biathlon || rapidFire) || cmd.size() != 2) return Silence();
      t.IReds = cmd[1];
      return Answer();
    case kGetOwnProperties:
      if (cmd.size() != 1) return Silence();
      // The length of the answer depends on the product: three bytes for biathlon, four for
      // rapid-fire, where the second byte is the lamp status instead of the flag.
      if (biathlon) return Answer({t.IReds, t.BiathlonFlag, t.LedsBrightness});
      if (rapidFire) return Answer({t.IReds, t.LampStatus, t.LedsBrightness, t.LampsBrightness});
      return Silence();
    case kSetBiathlonFlag:
      if (!biathlon || cmd.size() != 2) return Silence();
      t.BiathlonFlag = cmd[1];
      return Answer();
    case kSetReceiverMode:
      if (!receiverMode || cmd.size() != 2) return Silence();
      t.ReceiverMode = cmd[1];
      return Answer();
    case kGetReceiverMode:
      if (!receiverMode || cmd.size() != 1) return Silence();
      return Answer({t.ReceiverMode});
    default: return Silence();
  }
}

// Commands of one byte with an argument byte that sets a property byte.
std::optional<size_t> PropertyOf(uint8_t command) {
  // The result is an offset into Properties, which lets four commands share one length check and
  // one store. For example, 0x30 with argument 40 puts 40 into byte 4.
  switch (command) {
    case kSetReceiverOn: return kRcvEnabled;
    case kSetSync: return kSync;
    case kSetGreenLeds: return kLeds1;
    case kSetRedLeds: return kLeds2;
    default: return std::nullopt;
  }
}

// The LED targets: wireless, biathlon, rapid-fire and the partner brand's.
TTargetReply LedTargetCommand(TNetworkTargetState& t, std::span<const uint8_t> cmd) {
  auto& p = t.Properties;
  bool one = cmd.size() == 1, two = cmd.size() == 2, three = cmd.size() == 3;
  // Tried before the switch, so one of these codes with a wrong length is refused here and does
  // not go on to OwnCommand.
  if (auto at = PropertyOf(cmd[0])) {
    if (!two) return Silence();
    p[*at] = cmd[1];
    return Answer();
  }
  switch (cmd[0]) {
    case kStart:
    case kStartWithoutReceiver:
    case kStartWithReceiver:
      // The lock holds back the three start commands. Locking does not clear kStarted, so a target
      // that is already running goes on.
      if (!one || t.Locked) return Silence();
      p[kStarted] = 1;
      // A plain kStart leaves the receiver setting as it was; 0x16 sets it to 1 and 0x15 to 0.
      if (cmd[0] != kStart) p[kRcvEnabled] = cmd[0] == kStartWithReceiver ? 1 : 0;
      return Answer();
    case kStop:
      if (!one) return Silence();
      p[kStarted] = 0;
      return Answer();
    case kTurnOff:
      if (!one) return Silence();
      // Clears the LED levels too, whereas kStop keeps them for the next start. The receiver and
      // sync bytes stay.
      p[kLeds1] = p[kLeds2] = p[kStarted] = 0;
      return Answer();
    case kSetAddress:
      // Addresses 1 to 31 are taken; 0 and 32 get silence, as does any address on hardware below
      // 6. The address is only recorded: the info block goes on reporting the index the caller
      // passes in.
      if (!two || t.VersionHW < kFirstHardwareWithAddress || cmd[1] < 1 || cmd[1] > kLastAddress) return Silence();
      t.Address = cmd[1];
      return Answer();
    case kGetProperties:
      if (!one) return Silence();
      return Answer({p.begin(), p.end()});
    case kSetProperties: {
      if (cmd.size() != 1 + p.size()) return Silence();
      // The copy replaces all ten bytes, so byte 7 has to be saved before it and put back after
      // it.
      uint8_t rcvPower = p[kRcvPower];  // measured by the target, not set
      std::copy(cmd.begin() + 1, cmd.end(), p.begin());
      p[kRcvPower] = rcvPower;
      return Answer();
    }
    case kSetLeds:
      if (!three) return Silence();
      p[kLeds1] = cmd[1];
      p[kLeds2] = cmd[2];
      return Answer();
    case kSetLedsBrightness:
      if (!two || !HasBrightness(t)) return Silence();
      t.LedsBrightness = cmd[1];
      return Answer();
    case kSetLampsBrightness:
      if (!two || !HasLampsBrightness(t)) return Silence();
      t.LampsBrightness = cmd[1];
      return Answer();
    case kSetFrequencies:
    case kSetSignal:
      if (!three) return Silence();
      // The two commands differ only in where their two bytes go: 0x40 fills bytes 0 and 1, 0x50
      // bytes 2 and 3. The frequencies are in hundreds of Hz, so 25 and 30 stand for 2500 and
      // 3000.
      std::copy(cmd.begin() + 1, cmd.end(), p.begin() + (cmd[0] == kSetSignal ? kSig1 : kFreq1));
      return Answer();
    case kGetBrightness:
      if (!one || !HasBrightness(t)) return Silence();
      return Answer({t.LedsBrightness});
    case kGetCapabilities:
      if (!one || t.VersionFW < kFirstVersionWithCapabilities) return Silence();
      return Answer({t.Capabilities.begin(), t.Capabilities.end()});
    case kSetCapabilities:
      if (cmd.size() != 1 + t.Capabilities.size() || t.VersionFW < kFirstVersionWithCapabilities) return Silence();
      std::copy(cmd.begin() + 1, cmd.end(), t.Capabilities.begin());
      return Answer();
    default: return OwnCommand(t, cmd);
  }
}

TTargetReply ApplicationCommand(TNetworkTargetState& t, std::span<const uint8_t> cmd) {
  // Locking and switching to the bootloader are handled before the products part ways, so the
  // blinker takes them as well.
  switch (cmd[0]) {
    case kLock:
    case kUnlock:
      // The key is all that follows the command byte. A bare 0x61 gives an empty span, which
      // IsOwnKey turns down.
      if (!IsOwnKey(t, cmd.subspan(1))) return Silence();
      t.Locked = cmd[0] == kLock;
      return Answer();
    case kTargetSwitchToStub:
      if (cmd.size() != 1) return Silence();
      return {TBytes{}, TTargetMode::Bootloader, false};
    default: break;
  }
  if (t.ProductId == kProductBlinker) return BlinkerCommand(t, cmd);
  return LedTargetCommand(t, cmd);
}

// A bootloader command that was taken but failed is answered with one byte 0; silence is kept for
// commands not taken as sent.
TBytes Result(bool good) { return {static_cast<uint8_t>(good ? 1 : 0)}; }

TTargetReply WriteBlock(TNetworkTargetState& t, TImageLoader& loader, std::span<const uint8_t> cmd) {
  // The size is checked first so that cmd[1] can be read, and a count of at most 8 keeps the data
  // within the frame, as 4 + 8 = 12.
  if (cmd.size() != kBlockFrameSize || cmd[1] > kBlockSize) return Silence();
  // Bytes 0x00, 0x31 give the address 0x3100.
  uint16_t address = static_cast<uint16_t>(cmd[2] | cmd[3] << 8);
  bool good = loader.Write(t.Flash, address, cmd.subspan(4, cmd[1]));
  // A block the loader turns down is still answered, with 0, and BlockWritten then stays false.
  return {Result(good), std::nullopt, good};
}

TTargetReply BootloaderCommand(TNetworkTargetState& t, TImageLoader& loader, std::span<const uint8_t> cmd) {
  bool one = cmd.size() == 1;
  switch (cmd[0]) {
    case kErase:
      if (!one) return Silence();
      // A default-made state has an empty Flash, so the area gets its full size before it is
      // erased.
      t.Flash.resize(kFlashAreaSize);
      loader.Erase(t.Flash);
      // From here FlashValid() is false, so a reconnect leads back to the bootloader until
      // kValidate accepts a new image.
      t.VersionFW = kNoFirmware;
      ++t.FlashCount;
      return Answer(Result(true));
    case kStubWriteBlock: return WriteBlock(t, loader, cmd);
    case kReconnect:
      if (!one) return Silence();
      // Leaves for the application if the flash holds a valid one, otherwise starts the bootloader
      // again.
      return {TBytes{}, t.StartMode(), false};
    case kValidate: {
      if (!one) return Silence();
      // Without an erase since it started, the bootloader checks the image
      // an earlier validation accepted, which is good while it is there.
      if (!loader.Erased()) return Answer(Result(t.FlashValid()));
      // The loader gives the image's firmware version or nothing. Storing it is what makes the
      // flash valid again; on failure VersionFW is left alone.
      auto versionFW = loader.Validate(t.Flash, {t.FactoryKey, t.FactoryTable, t.ProductId, t.VersionHW});
      if (versionFW) t.VersionFW = *versionFW;
      return Answer(Result(versionFW.has_value()));
    }
    case kHardwareInfo: {
      if (!one) return Silence();
      TBytes info;
      // Four words and the serial number make 16 bytes.
      for (uint16_t w : {t.ProductId, t.ProcessorId, t.CodeStartAddr, t.VersionHW}) PutWord(info, w);
      info.insert(info.end(), t.SerialNum.b.begin(), t.SerialNum.b.end());
      return Answer(std::move(info));
    }
    case kSetSynchro:
      if (cmd.size() != 1 + kBlockSize) return Silence();
      return Answer(Result(loader.SetSynchro(cmd.subspan(1))));
    case kSerialNum:
      if (!one) return Silence();
      return Answer({t.SerialNum.b.begin(), t.SerialNum.b.end()});
    case kDeviceKey:
      if (!one) return Silence();
      return Answer({t.DeviceKey.b.begin(), t.DeviceKey.b.end()});
    case kTargetSwitchToStub:
      if (!one) return Silence();
      // Already in the bootloader, the target still asks for a restart, into the same mode.
      return {TBytes{}, TTargetMode::Bootloader, false};
    default: return Silence();
  }
}

}  // namespace

TTargetReply RunTargetCommand(TNetworkTargetState& target, TImageLoader& loader, uint8_t index,
                              std::span<const uint8_t> command) {
  // The handlers read the first byte without a check of their own, so an empty command must stop
  // here.
  if (command.empty()) return Silence();
  if (command[0] == kTargetInfoCommand) {
    if (command.size() != 1) return Silence();
    return Answer(InfoBlock(target, index));
  }
  if (target.Mode == TTargetMode::Application) return ApplicationCommand(target, command);
  return BootloaderCommand(target, loader, command);
}

void ForgetTargetRam(TNetworkTargetState& target) {
  auto& p = target.Properties;
  // The same three bytes that kTurnOff clears. Frequencies, signal, receiver and sync settings
  // survive the loss of power.
  p[kLeds1] = p[kLeds2] = p[kStarted] = 0;
}

}  // namespace tirlo::sim
