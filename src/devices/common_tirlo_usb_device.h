#pragma once
// The common base of every USB device of the family: the identity read when
// the device is opened, the common vendor requests and the operations each
// device class fills with its own requests.
#include <cstdint>
#include <span>
#include <string>

#include "common/serial_number.h"
#include "usb/custom_usb_device.h"

namespace tirlo {

#pragma pack(push, 1)
struct TProtocolVersion {
  uint16_t VersionMajor = 0;
  uint16_t VersionMinor = 0;
};
struct TTirloStubVersion {
  uint16_t ActualStubVersion = 0;
  uint16_t UpdateStubVersion = 0;
};
#pragma pack(pop)
static_assert(sizeof(TProtocolVersion) == 4 && sizeof(TTirloStubVersion) == 4);
using PProtocolVersion = TProtocolVersion*;
using PTirloStubVersion = TTirloStubVersion*;

// The device's USB hardware: a separate interface chip, or USB inside the
// MSP430x5xx processor.
enum class TTirloUsbTransceiver { TIRLO_USB_D12, TIRLO_USB_MSP430X5XX };

class TCommonTirloUsbDevice : public TCustomUsbDevice {
 public:
  // Common request codes.
  static constexpr uint8_t kRequestProtocolVersion = 0x45;
  static constexpr uint8_t kRequestCheckStubInfo = 0xFD;
  static constexpr uint8_t kRequestStubVersion = 0xFE;
  static constexpr uint8_t kRequestSwitchToStub = 0xFF;

  explicit TCommonTirloUsbDevice(std::string devicePath);
  ~TCommonTirloUsbDevice() override;

  // Opens the handle and, when GetInfoAfterOpen is set, reads the identity.
  // Fails only when the handle cannot be opened.
  bool Open() override;

  bool SwitchToStub();
  bool GetStubVersion(PTirloStubVersion Version = nullptr);
  bool CheckStubInfo();
  // The D12 chip with an old bootloader fails on USB 3.0 ports.
  bool HasUsb30CompatibilityIssue();

  virtual void ProtocolVersionChanged() {}
  virtual bool GetSerialNum(PSerialNum Serial) = 0;
  virtual std::string ModelDescription() { return "Generic TIRLO USB device"; }
  virtual std::string ModelType() { return {}; }
  virtual bool GetProtocolVersion(PProtocolVersion AVersion = nullptr);
  virtual std::string DeveloperName() = 0;
  virtual TTirloUsbTransceiver UsbTransceiver() = 0;
  virtual bool NeedToRecoverOptionsAfterUpdate() { return true; }
  virtual bool GetVersion(uint16_t& HW, uint16_t& SF) = 0;
  virtual bool Unlock(const TDeviceKey& AKey) = 0;
  virtual bool GetLocked(bool& ALocked) = 0;

  const TSerialNum& SerialNum() const { return fSerialNum; }
  // Whether the serial number was read at the last open; a device whose
  // serial number is unknown cannot be told apart from others of its kind.
  bool SerialNumRead() const { return fSerialNumRead; }
  // Whether the versions were read on opening (otherwise they are fallbacks).
  bool VersionRead() const { return fVersionRead; }
  bool SerialNumValid() const { return fSerialNumValid; }
  uint16_t VersionHW() const { return fVersionHW; }
  void SetVersionHW(uint16_t value) { fVersionHW = value; }
  uint16_t VersionFW() const { return fVersionFW; }
  void SetVersionFW(uint16_t value) { fVersionFW = value; }
  bool Locked() const { return fLocked; }
  void SetLocked(bool value) { fLocked = value; }
  bool GetInfoAfterOpen() const { return fGetInfoAfterOpen; }
  void SetGetInfoAfterOpen(bool value) { fGetInfoAfterOpen = value; }
  uint16_t ProtocolVersionMajor() const { return fProtocolVersionMajor; }
  uint16_t ProtocolVersionMinor() const { return fProtocolVersionMinor; }
  uint16_t StubVersion() const { return fActualStubVersion; }
  uint16_t UpdateStubVersion() const { return fStubCodeVersion; }

 protected:
  // Request helpers over the vendor-request operations: a read succeeds only
  // when exactly out.size() bytes come back.
  bool Request(uint8_t bRequest, uint16_t wValue = 0, uint16_t wIndex = 0);
  bool ReadExact(uint8_t bRequest, std::span<uint8_t> out, uint16_t wValue = 0,
                 uint16_t wIndex = 0);
  bool Write(uint8_t bRequest, std::span<const uint8_t> data, uint16_t wValue = 0,
             uint16_t wIndex = 0);
  // Reads a 4-byte answer of two words.
  bool ReadWords(uint8_t bRequest, uint16_t& first, uint16_t& second);
  // Reads a 4-byte version answer: firmware in bytes 0-1, hardware in 2-3.
  bool ReadVersionWords(uint8_t bRequest, uint16_t& HW, uint16_t& SW) { return ReadWords(bRequest, SW, HW); }
  // Stores a serial number read by the device class's request.
  void StoreSerialNum(const TSerialNum& sn, bool valid, PSerialNum Serial);

  TSerialNum fSerialNum;
  bool fSerialNumRead = false;
  bool fVersionRead = false;
  TDeviceKey fDeviceKey;
  bool fSerialNumValid = false;
  uint16_t fVersionHW = 0;
  uint16_t fVersionFW = 0;
  bool fLocked = true;
  bool fGetInfoAfterOpen = true;
  uint16_t fProtocolVersionMajor = 0;
  uint16_t fProtocolVersionMinor = 0;
  uint16_t fActualStubVersion = 0;
  uint16_t fStubCodeVersion = 0;

 private:
  void ReadIdentity();
};

}  // namespace tirlo
