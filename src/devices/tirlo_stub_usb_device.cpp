/*
 * Drives a device through its USB bootloader, turning each flashing call into one vendor request
 * and caching what the device says about itself. Open reads the serial number and the two
 * versions; the hardware record comes only from GetHardwareInfo, which fills in an unset hardware
 * version before storing it. The text methods and UsbTransceiver send nothing and work from those
 * cached fields, so they show defaults until the matching read has succeeded. WriteFlash checks
 * its arguments here and throws when they break its rules.
 */
#include "devices/tirlo_stub_usb_device.h"

#include <fmt/format.h>

#include "common/byte_reader.h"
#include "firmware/product_catalog.h"

namespace tirlo {

namespace {

// A bootloader's own name for its device; hardware version 0 matches any.
struct TStubName {
  uint16_t ProductId;
  uint16_t VersionHW;
  const char* Name;
};

// StubName takes the first row that fits. Wireless sensors have rows for versions 1 to 5 only, so
// one whose version is still 0xFFFF gets no name.
constexpr TStubName kStubNames[] = {
    {kProductTargetController, 0, "Target control stub"},
    {kProductTrigger, 0, "Trigger stub"},
    {kProductPulse, 0, "Pulse stub"},
    {kProductNetworkController, 0, "Target control 485 stub"},
    {kProductWind, 0, "Wind stub"},
    {kProductPulsePolar, 0, "Pulse POLAR stub"},
    {kProductRmth, 0, "RMTH stub"},
    {kProductSensor, 0, "Sensor stub"},
    {kProductNetworkController2, 0, "Target control II stub"},
    {kProductSensorLX02, 0, "LX-02 stub"},
    {kProductIgnoredFamily, 0, "PNxxxE stub"},
    {kProductWirelessSensor, 1, "GZ-01 stub"},
    {kProductWirelessSensor, 2, "GZ-02 stub"},
    {kProductWirelessSensor, 3, "GZ-02V2 stub"},
    {kProductWirelessSensor, 4, "GZ-02V1 stub"},
    {kProductWirelessSensor, 5, "GZ-02V3 stub"},
};

// Four words, then the serial number.
TStubHardwareInfo ParseHardwareInfo(std::span<const uint8_t> bytes) {
  TByteReader reader(bytes);
  uint16_t words[4] = {};
  // The words take 8 of the record's 16 bytes and the serial number the other 8, so the words have
  // to be read first.
  for (uint16_t& word : words) reader.ReadWord(word);
  TStubHardwareInfo info;
  info.idProduct = words[0];
  info.wProcessorID = words[1];
  info.wCodeStartAddr = words[2];
  info.VersionHW = words[3];
  reader.ReadBytes(info.SerialNum.b);
  return info;
}

std::string StubName(uint16_t idProduct, uint16_t versionHW) {
  for (const TStubName& row : kStubNames)
    if (row.ProductId == idProduct && (row.VersionHW == 0 || row.VersionHW == versionHW)) return row.Name;
  return {};
}

// The hardware version older bootloaders leave unset, per product: a fixed
// value, or (0) taken from the processor: 147 is version 2, 235 version 3.
struct TDefaultHardware {
  uint16_t ProductId;
  uint16_t VersionHW;
};

constexpr uint16_t kByProcessor = 0;

constexpr TDefaultHardware kDefaultHardware[] = {
    {kProductTargetController, 2},
    {kProductTrigger, kByProcessor},
    {kProductPulse, 2},
    {kProductNetworkController, kByProcessor},
    {kProductWind, 2},
    {kProductPulsePolar, 3},
    {kProductRmth, 2},
    {kProductSensor, kByProcessor},
    {kProductNetworkController2, 4},
    {kProductSensorLX02, 5},
};

// For an unlisted processor the version passed in comes back, so an unset 0 or 0xFFFF stays unset
// and GetVersionInfo reports it as not available.
uint16_t VersionForProcessor(uint16_t processor, uint16_t version) {
  if (processor == 147) return 2;
  if (processor == 235) return 3;
  return version;
}

}  // namespace

void NormalizeHardwareInfo(TStubHardwareInfo& info) {
  if (info.VersionHW != 0 && info.VersionHW != 0xFFFF) return;
  for (const TDefaultHardware& row : kDefaultHardware) {
    if (row.ProductId != info.idProduct) continue;
    // A trigger with processor 235 and version 0xFFFF becomes version 3, while a pulse device
    // becomes 2 whatever its processor. A product without a row keeps its unset value.
    info.VersionHW = row.VersionHW == kByProcessor ? VersionForProcessor(info.wProcessorID, info.VersionHW)
                                                    : row.VersionHW;
    return;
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
  // A failed read does not fail the open: the versions then fall back to 1 for the bootloader and
  // 0 for the firmware.
  GetSerialNum(nullptr);
  GetStubVersion(nullptr);
  GetFirmwareVersion(nullptr);
  return true;
}

bool TTirloStubUSBDevice::EraseFlash() { return Request(kRequestEraseFlash); }

bool TTirloStubUSBDevice::WriteFlash(uint32_t AAddress, const void* Data, uint32_t DataSize) {
  if (DataSize > kMaxBlockSize) throw TFlashBlockError("Invalid flash data block size");
  // The sum is taken in 64 bits because it could wrap in 32: address 0xFFFFFFF8 plus 16 would come
  // out as 8 and pass the check.
  if (static_cast<uint64_t>(AAddress) + DataSize > kFlashAreaSize)
    throw TFlashBlockError("Invalid flash data block address");
  return Write(kRequestWriteFlash, {static_cast<const uint8_t*>(Data), DataSize},
               static_cast<uint16_t>(AAddress));
}

bool TTirloStubUSBDevice::ReconnectUsb() { return Request(kRequestReconnectUsb); }

bool TTirloStubUSBDevice::ValidateFlash() { return Request(kRequestValidateFlash); }

bool TTirloStubUSBDevice::GetHardwareInfo(TStubHardwareInfo& Info) {
  uint8_t answer[sizeof(TStubHardwareInfo)];
  if (!ReadExact(kRequestHardwareInfo, answer)) return false;
  // The record is parsed and completed in a local copy, so a failed read leaves both Info and
  // fHWInfo as they were.
  TStubHardwareInfo read = ParseHardwareInfo(answer);
  NormalizeHardwareInfo(read);
  Info = read;
  SetProductId(read.idProduct);
  fHWInfo = read;
  return true;
}

bool TTirloStubUSBDevice::SetSynchro(const TGOSTDataBlock& ASynchro) {
  return Write(kRequestSetSynchro, GOSTBlockBytes(ASynchro));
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
  fStubVersion = 1;
  if (ok) TByteReader(answer).ReadWord(fStubVersion);
  if (v) *v = fStubVersion;
  return ok;
}

bool TTirloStubUSBDevice::GetFirmwareVersion(uint16_t* v) {
  uint8_t answer[2];
  bool ok = ReadExact(kRequestFirmwareVersion, answer);
  // Zero is stored first so that a failed read does not keep an older version;
  // GetFirmwareVersionStr shows 0 as not available and 0xFFFF as none.
  fFirmwareVersion = 0;
  if (ok) TByteReader(answer).ReadWord(fFirmwareVersion);
  if (v) *v = fFirmwareVersion;
  return ok;
}

// No request is sent. Both versions are set to 1, and the false result tells the caller they were
// not read from the device.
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
  // Both ends are included: 5500 and 5699 select the MSP430 transceiver, 235 the D12. Until
  // GetHardwareInfo succeeds the id is 0, which also gives D12.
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
  // A pulse device with bootloader version 3 and processor 147 reads "Pulse stub, V3, CPU:147"; an
  // unnamed one starts at "V3".
  if (!name.empty()) name += ", ";
  return fmt::format("{}V{}, CPU:{}", name, fStubVersion, fHWInfo.wProcessorID);
}

}  // namespace tirlo
