#pragma once
// A device of the family running its USB bootloader: who it belongs to, the
// versions it reports, and the flashing requests (erase, synchronisation
// block, block writes, validation, reconnect as the application device).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "common/serial_number.h"
#include "devices/bootloader.h"
#include "devices/common_tirlo_usb_device.h"
#include "firmware/firmware_records.h"
#include "firmware/gost_crypt.h"

namespace tirlo {

#pragma pack(push, 1)
struct TStubHardwareInfo {
  uint16_t idProduct = 0;
  uint16_t wProcessorID = 0;
  uint16_t wCodeStartAddr = 0;
  uint16_t VersionHW = 0xFFFF;  // 0 or 0xFFFF: not stored
  TSerialNum SerialNum;
};
#pragma pack(pop)
static_assert(sizeof(TStubHardwareInfo) == 16);

// Derives the hardware version that older bootloaders leave unset from the
// product id and the processor; a stored version is kept.
void NormalizeHardwareInfo(TStubHardwareInfo& info);

// A flash block that breaks the size or address rule of WriteFlash.
class TFlashBlockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTirloStubUSBDevice : public TCommonTirloUsbDevice, public TBootloader {
 public:
  static constexpr uint8_t kRequestEraseFlash = 0x80;
  static constexpr uint8_t kRequestWriteFlash = 0x81;
  static constexpr uint8_t kRequestReconnectUsb = 0x82;
  static constexpr uint8_t kRequestValidateFlash = 0x83;
  static constexpr uint8_t kRequestHardwareInfo = 0x84;
  static constexpr uint8_t kRequestSetSynchro = 0x85;
  static constexpr uint8_t kRequestSerialNum = 0x86;
  static constexpr uint8_t kRequestStubVersion = 0x8B;
  static constexpr uint8_t kRequestFirmwareVersion = 0x8C;
  // End of the writable image area: a block may end exactly here.
  static constexpr uint32_t kFlashAreaSize = kMainMemorySize;
  static constexpr uint32_t kMaxBlockSize = 16;

  explicit TTirloStubUSBDevice(std::string devicePath);

  // Opens the handle (no identity of the common open), then reads the serial
  // number, the bootloader's and the installed firmware's versions.
  bool Open() override;

  bool EraseFlash() override;
  // Throws TFlashBlockError ("Invalid flash data block size" / "Invalid flash
  // data block address") for a block outside the rules; nothing is sent then.
  bool WriteFlash(uint32_t AAddress, const void* Data, uint32_t DataSize) override;
  bool ReconnectUsb();
  bool ValidateFlash() override;
  bool GetHardwareInfo(TStubHardwareInfo& Info);
  bool GetHardwareInfo() {
    TStubHardwareInfo info;
    return GetHardwareInfo(info);
  }
  bool SetSynchro(const TGOSTDataBlock& ASynchro) override;
  bool GetSerialNum(PSerialNum Serial) override;
  // The bootloader's own version request (stores 1 when it fails).
  bool GetStubVersion(uint16_t* v = nullptr);
  // Stores 0 when it fails.
  bool GetFirmwareVersion(uint16_t* v = nullptr);

  bool GetVersion(uint16_t& HW, uint16_t& SF) override;
  bool GetLocked(bool& ALocked) override;
  bool Unlock(const TDeviceKey& AKey) override;
  std::string DeveloperName() override { return "STUB"; }
  TTirloUsbTransceiver UsbTransceiver() override;

  uint32_t RecommendedDataBlockSize() const override { return kMaxBlockSize; }
  uint32_t LastRequestError() const override { return TCustomUsbDevice::LastRequestError(); }
  const TStubHardwareInfo& HWinfo() const { return fHWInfo; }
  uint16_t Version() const { return fStubVersion; }
  uint16_t StubVersion() const { return fStubVersion; }
  uint16_t FirmwareVersion() const { return fFirmwareVersion; }

  std::string GetFirmwareVersionStr() const;
  std::string GetVersionInfo() const;
  std::string GetDeviceInfo() const;

 private:
  TStubHardwareInfo fHWInfo;
  uint16_t fStubVersion = 0;
  uint16_t fFirmwareVersion = 0;
};

}  // namespace tirlo
