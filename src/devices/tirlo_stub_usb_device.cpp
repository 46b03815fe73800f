#include "devices/tirlo_stub_usb_device.h"

#include <fmt/format.h>

namespace tirlo {

namespace {

// The version for processors 147 / 235; others keep what they have.
void ByProcessor(TStubHardwareInfo& info) {
  if (info.wProcessorID == 147) info.VersionHW = 2;
  else if (info.wProcessorID == 235) info.VersionHW = 3;
}

std::string StubName(uint16_t idProduct, uint16_t versionHW) {
  switch (idProduct) {
    case 2: return "Target control stub";
    case 5: return "Trigger stub";
    case 10: return "Pulse stub";
    case 14: return "Target control 485 stub";
    case 16: return "Wind stub";
    case 19: return "Pulse POLAR stub";
    case 23: return "RMTH stub";
    case 32: return "Sensor stub";
    case 34: return "Target control II stub";
    case 35: return "LX-02 stub";
    case 48: return "PNxxxE stub";
    case 0x1F01:
      switch (versionHW) {
        case 1: return "GZ-01 stub";
        case 2: return "GZ-02 stub";
        case 3: return "GZ-02V2 stub";
        case 4: return "GZ-02V1 stub";
        case 5: return "GZ-02V3 stub";
        default: return {};
      }
    default: return {};
  }
}

}  // namespace

void NormalizeHardwareInfo(TStubHardwareInfo& info) {
  if (info.VersionHW != 0 && info.VersionHW != 0xFFFF) return;
  switch (info.idProduct) {
    case 2: case 10: case 16: case 23: info.VersionHW = 2; break;
    case 5: case 14: case 32: ByProcessor(info); break;
    case 19: info.VersionHW = 3; break;
    case 34: info.VersionHW = 4; break;
    case 35: info.VersionHW = 5; break;
    default: break;
  }
}

TTirloStubUSBDevice::TTirloStubUSBDevice(std::string devicePath)
    : TCommonTirloUsbDevice(std::move(devicePath)) {
  // The bootloader sends nothing unsolicited and answers no common identity.
  SetPollReads(false);
  fHWInfo.SerialNum.Clear();
  fGetInfoAfterOpen = false;
}

bool TTirloStubUSBDevice::Open() {
  if (!TCommonTirloUsbDevice::Open()) return false;
  GetSerialNum(nullptr);
  GetStubVersion(nullptr);
  GetFirmwareVersion(nullptr);
  return true;
}

bool TTirloStubUSBDevice::EraseFlash() { return Request(kRequestEraseFlash); }

bool TTirloStubUSBDevice::WriteFlash(uint32_t AAddress, const void* Data, uint32_t DataSize) {
  if (DataSize > kMaxBlockSize) throw TFlashBlockError("Invalid flash data block size");
  if (static_cast<uint64_t>(AAddress) + DataSize > kFlashAreaSize)
    throw TFlashBlockError("Invalid flash data block address");
  return Write(kRequestWriteFlash, {static_cast<const uint8_t*>(Data), DataSize},
               static_cast<uint16_t>(AAddress));
}

bool TTirloStubUSBDevice::ReconnectUsb() { return Request(kRequestReconnectUsb); }

bool TTirloStubUSBDevice::ValidateFlash() { return Request(kRequestValidateFlash); }

bool TTirloStubUSBDevice::GetHardwareInfo(TStubHardwareInfo& Info) {
  TStubHardwareInfo read;
  if (!ReadExact(kRequestHardwareInfo, {reinterpret_cast<uint8_t*>(&read), sizeof read}))
    return false;
  NormalizeHardwareInfo(read);
  Info = read;
  SetProductId(read.idProduct);
  fHWInfo = read;
  return true;
}

bool TTirloStubUSBDevice::SetSynchro(const TGOSTDataBlock& ASynchro) {
  return Write(kRequestSetSynchro, {reinterpret_cast<const uint8_t*>(&ASynchro), sizeof ASynchro});
}

bool TTirloStubUSBDevice::GetSerialNum(PSerialNum Serial) {
  TSerialNum sn;
  if (!ReadExact(kRequestSerialNum, sn.b)) return false;
  StoreSerialNum(sn, sn.IsOk(), Serial);
  fHWInfo.SerialNum = sn;
  return true;
}

bool TTirloStubUSBDevice::GetStubVersion(uint16_t* v) {
  uint8_t answer[2];
  bool ok = ReadExact(kRequestStubVersion, answer);
  // A bootloader too old to answer is version 1.
  fStubVersion = ok ? static_cast<uint16_t>(answer[0] | answer[1] << 8) : 1;
  if (v) *v = fStubVersion;
  return ok;
}

bool TTirloStubUSBDevice::GetFirmwareVersion(uint16_t* v) {
  uint8_t answer[2];
  bool ok = ReadExact(kRequestFirmwareVersion, answer);
  fFirmwareVersion = ok ? static_cast<uint16_t>(answer[0] | answer[1] << 8) : 0;
  if (v) *v = fFirmwareVersion;
  return ok;
}

bool TTirloStubUSBDevice::GetVersion(uint16_t& HW, uint16_t& SF) {
  HW = SF = 1;
  fVersionHW = fVersionFW = 1;
  return false;
}

bool TTirloStubUSBDevice::GetLocked(bool& ALocked) {
  ALocked = fLocked = false;
  return true;
}

bool TTirloStubUSBDevice::Unlock(const TDeviceKey&) { return true; }

TTirloUsbTransceiver TTirloStubUSBDevice::UsbTransceiver() {
  bool inProcessor = fHWInfo.wProcessorID >= 5500 && fHWInfo.wProcessorID <= 5699;
  return inProcessor ? TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX
                     : TTirloUsbTransceiver::TIRLO_USB_D12;
}

std::string TTirloStubUSBDevice::GetFirmwareVersionStr() const {
  if (fFirmwareVersion == 0) return "Firmware version: not available";
  if (fFirmwareVersion == 0xFFFF) return "Firmware version: none";
  return fmt::format("Firmware version: {}", fFirmwareVersion);
}

std::string TTirloStubUSBDevice::GetVersionInfo() const {
  if (fHWInfo.VersionHW == 0 || fHWInfo.VersionHW == 0xFFFF)
    return "Hardware version is not available!";
  return fmt::format("Hardware version: {}", fHWInfo.VersionHW);
}

std::string TTirloStubUSBDevice::GetDeviceInfo() const {
  std::string name = StubName(fHWInfo.idProduct, fHWInfo.VersionHW);
  if (!name.empty()) name += ", ";
  return fmt::format("{}V{}, CPU:{}", name, fStubVersion, fHWInfo.wProcessorID);
}

}  // namespace tirlo
