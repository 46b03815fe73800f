#include "sim/models/usb_bootloader_model.h"

#include <algorithm>
#include <cstring>

#include "firmware/tirlo_usb_firmware.h"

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

// The identity an image's code carries, when it carries one.
struct TImageIdentity {
  uint16_t ProductId;
  std::optional<uint16_t> VersionHW;
  uint16_t VersionFW;
};

TImageIdentity IdentityOf(const TMSP430MainMemory& plain) {
  TImageIdentity id{plain.wFirmwareHwId, std::nullopt, plain.wFirmwareVersion};
  auto text = TTirloUsbFirmware::ExtractFirmwareId(plain.Code);
  if (!text) return id;
  auto image = std::make_unique<TTirloUsbFirmware>();
  image->ApplyFirmwareId(*text);
  id.ProductId = image->ProductID();
  id.VersionHW = image->VersionHW();
  id.VersionFW = image->VersionFW();
  return id;
}

}  // namespace

TUsbBootloaderModel::TUsbBootloaderModel(TDeviceState state)
    : fState(std::move(state)), fFlash(kFlashAreaSize, 0xFF), fWritten(kFlashAreaSize, false) {}

TDeviceDescriptorBytes TUsbBootloaderModel::DeviceDescriptor() const {
  return MakeDeviceDescriptor(kSimVendorId, fState.ProductId, fState.StubVersion);
}

std::string TUsbBootloaderModel::PathSerial() const { return fState.SerialNum.ToStr(); }

std::optional<uint32_t> TUsbBootloaderModel::ControlRequest(const TSetupPacket& setup,
                                                            std::span<uint8_t> data) {
  if (setup.RequestType & 0x80) return Read(setup.Request, data);
  switch (setup.Request) {
    case kEraseFlash:
      return Erase() ? std::optional<uint32_t>(0) : std::nullopt;
    case kWriteFlash:
      return WriteBlock(setup.Value, data) ? std::optional<uint32_t>(0) : std::nullopt;
    case kSetSynchro:
      if (data.size() != sizeof(TGOSTDataBlock)) return std::nullopt;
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
  bool keepsCalibration = fState.ProductId == 35 && fState.VersionFW >= 11 &&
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
  if (!fErased || data.size() > 16 || size_t{address} + data.size() > kFlashAreaSize) return false;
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
  auto plain = std::make_unique<TMSP430MainMemory>();
  TGOSTDataBlock sync = *fSynchro;
  cipher.Decrypt(fFlash, {reinterpret_cast<uint8_t*>(plain.get()), kFlashAreaSize}, &sync);
  auto checked = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plain.get()),
                                          TMSP430MainMemory::kCheckedSize);
  if (!(cipher.Imito(checked) == plain->aImito)) return false;
  TImageIdentity id = IdentityOf(*plain);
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
