#include "sim/models/usb_bootloader_model.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>

#include "firmware/firmware_products.h"

namespace tirlo::sim {

namespace {

constexpr uint8_t kEraseFlash = 0x80;
constexpr uint8_t kWriteFlash = 0x81;
constexpr uint8_t kReconnectUsb = 0x82;
constexpr uint8_t kValidateFlash = 0x83;
constexpr uint8_t kHardwareInfo = 0x84;
constexpr uint8_t kSetSynchro = 0x85;
constexpr uint8_t kSerialNum = 0x86;
constexpr uint8_t kStubVersion = 0x8B;
constexpr uint8_t kFirmwareVersion = 0x8C;

constexpr uint16_t kMaxBlockSize = 16;
constexpr uint16_t kSynchroSize = 8;

constexpr TRequestRule kRequests[] = {
    PlainRequest(kEraseFlash),
    WriteRequest(kWriteFlash, 0, kMaxBlockSize),
    PlainRequest(kReconnectUsb),
    PlainRequest(kValidateFlash),
    ReadRequest(kHardwareInfo, 16),
    WriteRequest(kSetSynchro, kSynchroSize),
    ReadRequest(kSerialNum, 8),
    ReadRequest(kStubVersion, 2),
    ReadRequest(kFirmwareVersion, 2),
};

// The plain application area: the code, then four words (security level,
// firmware version, product id, presence flag) and the imito over all
// before it.
constexpr size_t kCodeSize = 57072;
constexpr size_t kFirmwareVersionAt = kCodeSize + 2;
constexpr size_t kProductIdAt = kCodeSize + 4;
constexpr size_t kImitoAt = kCodeSize + 8;
static_assert(kImitoAt + kSynchroSize == TUsbBootloaderModel::kFlashAreaSize);

// The identity text a firmware build places in its code:
// "@FWID@P0020&H0003&F000A&CMSP430F235", ended by a zero byte.
constexpr std::string_view kIdentityTag = "@FWID@";

uint16_t WordAt(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A hexadecimal item value; anything else counts as 0.
uint16_t HexItem(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return 0;
  return static_cast<uint16_t>(value);
}

// What the image in the plain application area claims to be.
struct TImageIdentity {
  uint16_t ProductId;
  std::optional<uint16_t> VersionHW;  // only an identity text names it
  uint16_t VersionFW;
};

TImageIdentity IdentityOf(std::span<const uint8_t> plain) {
  TImageIdentity id{WordAt(plain, kProductIdAt), std::nullopt, WordAt(plain, kFirmwareVersionAt)};
  std::string_view code(reinterpret_cast<const char*>(plain.data()), kCodeSize);
  size_t start = code.find(kIdentityTag);
  if (start == std::string_view::npos) return id;
  size_t end = code.find('\0', start);
  if (end == std::string_view::npos) return id;
  std::string_view text = code.substr(start + kIdentityTag.size(), end - start - kIdentityTag.size());
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  std::map<char, std::string_view> items;  // a repeated key keeps its last value
  for (size_t pos = 0; pos <= text.size();) {
    size_t amp = std::min(text.find('&', pos), text.size());
    std::string_view item = text.substr(pos, amp - pos);
    if (!item.empty()) items[item.front()] = item.substr(1);
    pos = amp + 1;
  }
  id.ProductId = HexItem(items['P']);
  id.VersionHW = HexItem(items['H']);
  id.VersionFW = HexItem(items['F']);
  return id;
}

}  // namespace

TUsbBootloaderModel::TUsbBootloaderModel(TDeviceState state)
    : fState(std::move(state)), fFlash(kFlashAreaSize, 0xFF), fWritten(kFlashAreaSize, false) {}

TDeviceDescriptorBytes TUsbBootloaderModel::DeviceDescriptor() const {
  return MakeDeviceDescriptor(kSimVendorId, fState.ProductId, fState.StubVersion);
}

std::string TUsbBootloaderModel::PathSerial() const { return fState.SerialNum.ToStr(); }

bool TUsbBootloaderModel::AcceptsRequest(const TSetupPacket& setup) const {
  auto rule = FindRequestRule(setup.Request, kRequests);
  return rule && FitsRule(setup, *rule);
}

// Off the bus the bootloader loses its RAM; the flash keeps what was erased
// and written.
void TUsbBootloaderModel::Detached() {
  std::fill(fWritten.begin(), fWritten.end(), false);
  fSynchro.reset();
  fErased = false;
  fValidated = false;
  TDeviceModel::Detached();
}

std::optional<uint32_t> TUsbBootloaderModel::ControlRequest(const TSetupPacket& setup,
                                                            std::span<uint8_t> data) {
  if (setup.RequestType & 0x80) return Read(setup.Request, data);
  switch (setup.Request) {
    case kEraseFlash:
      return Erase() ? std::optional<uint32_t>(0) : std::nullopt;
    case kWriteFlash:
      return WriteBlock(setup.Value, data) ? std::optional<uint32_t>(0) : std::nullopt;
    case kSetSynchro:
      fSynchro.emplace();
      std::memcpy(&*fSynchro, data.data(), sizeof(TGOSTDataBlock));
      return 0;
    case kValidateFlash:
      return Validate() ? std::optional<uint32_t>(0) : std::nullopt;
    case kReconnectUsb:
      Reconnect();
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<uint32_t> TUsbBootloaderModel::Read(uint8_t request, std::span<uint8_t> data) {
  std::vector<uint8_t> answer;
  auto word = [&answer](uint16_t w) {
    answer.push_back(static_cast<uint8_t>(w));
    answer.push_back(static_cast<uint8_t>(w >> 8));
  };
  switch (request) {
    case kHardwareInfo:
      word(fState.ProductId);
      word(fState.ProcessorId);
      word(kCodeStartAddr);
      word(fState.StubVersionHW);
      answer.insert(answer.end(), fState.SerialNum.b.begin(), fState.SerialNum.b.end());
      break;
    case kSerialNum:
      answer.assign(fState.SerialNum.b.begin(), fState.SerialNum.b.end());
      break;
    case kStubVersion:
      word(fState.StubVersion);
      break;
    case kFirmwareVersion:
      word(fState.VersionFW);
      break;
    default:
      return std::nullopt;
  }
  size_t n = std::min(answer.size(), data.size());
  std::memcpy(data.data(), answer.data(), n);
  return static_cast<uint32_t>(n);
}

// Erasing takes the application firmware and the settings kept beside it:
// afterwards the device has no valid firmware until a validated image. The
// newer sensor's firmware from version 11 keeps its calibration in
// information memory, which the erase leaves alone.
bool TUsbBootloaderModel::Erase() {
  bool keepsCalibration = fState.ProductId == kProductSensorLX02 && fState.VersionFW >= 11 &&
                          fState.VersionFW != kNoFirmware;
  std::fill(fFlash.begin(), fFlash.end(), 0xFF);
  std::fill(fWritten.begin(), fWritten.end(), false);
  fState.VersionFW = kNoFirmware;
  if (!keepsCalibration) fState.Calibration.fill(0xFF);
  ++fState.FlashCount;
  fErased = true;
  fValidated = false;
  return true;
}

bool TUsbBootloaderModel::WriteBlock(uint16_t address, std::span<const uint8_t> data) {
  if (!fErased || size_t{address} + data.size() > kFlashAreaSize) return false;
  std::copy(data.begin(), data.end(), fFlash.begin() + address);
  std::fill_n(fWritten.begin() + address, data.size(), true);
  fValidated = false;
  return true;
}

bool TUsbBootloaderModel::Validate() {
  fValidated = false;
  if (!fSynchro || !std::all_of(fWritten.begin(), fWritten.end(), [](bool b) { return b; }))
    return false;
  TGOSTCrypt cipher;
  cipher.SetKey(fState.FactoryKey);
  cipher.SetTable(fState.FactoryTable);
  std::vector<uint8_t> plain(kFlashAreaSize);
  TGOSTDataBlock sync = *fSynchro;
  cipher.Decrypt(fFlash, plain, &sync);
  TGOSTDataBlock imito;
  std::memcpy(&imito, plain.data() + kImitoAt, sizeof imito);
  if (!(cipher.Imito(std::span(plain).first(kImitoAt)) == imito)) return false;
  TImageIdentity id = IdentityOf(plain);
  if (id.ProductId != fState.ProductId) return false;
  if (id.VersionHW && *id.VersionHW != fState.VersionHW) return false;
  fState.VersionFW = id.VersionFW;
  fValidated = true;
  return true;
}

void TUsbBootloaderModel::Reconnect() {
  if (Port()) Port()->Reenumerate(CreateDeviceModel(fState));
}

}  // namespace tirlo::sim
