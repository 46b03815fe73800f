/*
 * Simulates the USB bootloader through which a device gets new application firmware.
 * ControlRequest sends reads to Read and the other requests to erase, write, synchro, validate and
 * reconnect. The image is built up in fFlash with the help of fLoader, while fState holds what the
 * device reports and carries over to the next model. An update erases, writes the blocks and
 * validates, which records the new version, and then reconnects as a model created from fState.
 */
#include "sim/models/usb_bootloader_model.h"

#include <algorithm>
#include <cstring>

#include "firmware/product_catalog.h"

namespace tirlo::sim {

namespace {

// These codes mean other things in application firmware: 0x83 validates here but starts the
// measurement in the pulse and trigger models.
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

// wValue carries the block's offset in a write and nothing else.
constexpr auto kRequests = ValueZeroUnlessArgument({
    PlainRequest(kEraseFlash),
    WriteRequest(kWriteFlash, 0, kMaxBlockSize).ValueArgument(),
    PlainRequest(kReconnectUsb),
    PlainRequest(kValidateFlash),
    ReadRequest(kHardwareInfo, 16),
    WriteRequest(kSetSynchro, kSynchroSize),
    ReadRequest(kSerialNum, 8),
    ReadRequest(kStubVersion, 2),
    ReadRequest(kFirmwareVersion, 2),
});

}  // namespace

// fFlash begins as erased whatever firmware the state names; fState.VersionFW is untouched, so
// until an erase the host still reads the version the device came with.
TUsbBootloaderModel::TUsbBootloaderModel(TDeviceState state)
    : fState(std::move(state)), fFlash(kFlashAreaSize, 0xFF) {}

TDeviceDescriptorBytes TUsbBootloaderModel::DeviceDescriptor() const {
  // The descriptor shows the bootloader's version, not that of the application firmware.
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
  fLoader.Reset();
  fValidated = false;
  TDeviceModel::Detached();
}

std::optional<uint32_t> TUsbBootloaderModel::ControlRequest(const TSetupPacket& setup,
                                                            std::span<uint8_t> data) {
  // Bit 7 of bmRequestType set means device to host.
  if (setup.RequestType & 0x80) return Read(setup.Request, data);
  switch (setup.Request) {
    case kEraseFlash:
      // The optional is spelled out because 0 and std::nullopt have no common type for the
      // conditional operator. Zero means accepted with no data returned, nullopt means refused.
      return Erase() ? std::optional<uint32_t>(0) : std::nullopt;
    case kWriteFlash:
      return WriteBlock(setup.Value, data) ? std::optional<uint32_t>(0) : std::nullopt;
    case kSetSynchro:
      return fLoader.SetSynchro(data) ? std::optional<uint32_t>(0) : std::nullopt;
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
      // Four little-endian words and the 8-byte serial number make up the 16 bytes of the table
      // row.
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
  // A shorter buffer gets the start of the answer: with 8 bytes, the hardware info ends before the
  // serial number.
  size_t n = std::min(answer.size(), data.size());
  std::memcpy(data.data(), answer.data(), n);
  return static_cast<uint32_t>(n);
}

// Erasing takes the application firmware and the settings kept beside it:
// afterwards the device has no valid firmware until a validated image. The
// newer sensor's firmware from version 11 keeps its calibration in
// information memory, which the erase leaves alone.
bool TUsbBootloaderModel::Erase() {
  // Worked out before VersionFW is overwritten below. kNoFirmware is 0xFFFF and would pass the
  // test for 11 and above, so it is excluded by name.
  bool keepsCalibration = fState.ProductId == kProductSensorLX02 && fState.VersionFW >= 11 &&
                          fState.VersionFW != kNoFirmware;
  fLoader.Erase(fFlash);
  fState.VersionFW = kNoFirmware;
  if (!keepsCalibration) fState.Calibration.fill(0xFF);
  ++fState.FlashCount;
  fValidated = false;
  return true;
}

bool TUsbBootloaderModel::WriteBlock(uint16_t address, std::span<const uint8_t> data) {
  // Cleared even when the loader then refuses the block: an earlier validation no longer counts
  // once a write has been tried.
  fValidated = false;
  return fLoader.Write(fFlash, address, data);
}

bool TUsbBootloaderModel::Validate() {
  auto versionFW =
      fLoader.Validate(fFlash, {fState.FactoryKey, fState.FactoryTable, fState.ProductId, fState.VersionHW});
  fValidated = versionFW.has_value();
  // A failed validation leaves VersionFW alone, so after an erase it still says kNoFirmware.
  if (fValidated) fState.VersionFW = *versionFW;
  return fValidated;
}

void TUsbBootloaderModel::Reconnect() {
  // The next model is created from fState alone; fFlash and the loader's state are not handed
  // over. Without a port nothing happens, yet the request is still answered as accepted.
  if (Port()) Port()->Reenumerate(CreateDeviceModel(fState));
}

}  // namespace tirlo::sim
