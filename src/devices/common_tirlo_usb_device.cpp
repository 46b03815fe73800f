/*
 * Opens a USB device, reads its identity and wraps the vendor requests that its queries are built
 * on. Open runs the base class's Open first and then, if fGetInfoAfterOpen is set, ReadIdentity,
 * which fills the cached versions and lock state. CheckStubInfo and HasUsb30CompatibilityIssue
 * judge by such cached fields, so the matching reads have to come before them.
 */
#include "devices/common_tirlo_usb_device.h"

#include <cstring>

#include "common/byte_reader.h"

namespace tirlo {

TCommonTirloUsbDevice::TCommonTirloUsbDevice(std::string devicePath)
    : TCustomUsbDevice(std::move(devicePath)) {}

TCommonTirloUsbDevice::~TCommonTirloUsbDevice() = default;

bool TCommonTirloUsbDevice::Open() {
  if (!TCustomUsbDevice::Open()) return false;
  if (!fGetInfoAfterOpen) return true;
  ReadIdentity();
  return true;
}

// Every read's result is ignored: a device that answers nothing still opens,
// with fallback versions 1.1 and its lock taken as closed.
void TCommonTirloUsbDevice::ReadIdentity() {
  GetDriverVersion(nullptr);
  GetDeviceDescriptor(nullptr);
  if (LogAvailable() && EnableLogAfterOpen()) EnableLog();
  fSerialNumRead = GetSerialNum(nullptr);
  fVersionRead = GetVersion(fVersionHW, fVersionFW);
  if (!fVersionRead) {
    // Only a zero is replaced; a version already held survives the failed read.
    if (fVersionHW == 0) fVersionHW = 1;
    if (fVersionFW == 0) fVersionFW = 1;
  }
  if (!GetLocked(fLocked)) fLocked = true;
  // Called for the fields it stores and the notification it sends; no copy is wanted.
  GetProtocolVersion(nullptr);
}

bool TCommonTirloUsbDevice::SwitchToStub() { return Request(kRequestSwitchToStub); }

bool TCommonTirloUsbDevice::GetStubVersion(PTirloStubVersion Version) {
  uint16_t actual = 0, update = 0;
  if (!ReadWords(kRequestStubVersion, actual, update)) return false;
  // The fields change only after a complete answer, so a failed read keeps the earlier versions.
  fActualStubVersion = actual;
  fStubCodeVersion = update;
  if (Version) *Version = {actual, update};
  return true;
}

bool TCommonTirloUsbDevice::GetProtocolVersion(PProtocolVersion AVersion) {
  uint16_t major = 0, minor = 0;
  if (!ReadWords(kRequestProtocolVersion, major, minor)) return false;
  fProtocolVersionMajor = major;
  fProtocolVersionMinor = minor;
  if (AVersion) *AVersion = {major, minor};
  // Comes last, so that the handler finds both new numbers already stored.
  ProtocolVersionChanged();
  return true;
}

bool TCommonTirloUsbDevice::CheckStubInfo() {
  // Hardware version 5 needs firmware 11, all others 10. Older firmware gives false without the
  // request being sent.
  uint16_t minimum = fVersionHW == 5 ? 11 : 10;
  if (fVersionFW < minimum) return false;
  return Request(kRequestCheckStubInfo);
}

bool TCommonTirloUsbDevice::HasUsb30CompatibilityIssue() {
  // 0xFFFF counts as old despite its size. GetStubVersion sets this field; ReadIdentity does not
  // call it.
  bool oldStub = fActualStubVersion == 0xFFFF || fActualStubVersion < 3;
  return oldStub && UsbTransceiver() == TTirloUsbTransceiver::TIRLO_USB_D12;
}

bool TCommonTirloUsbDevice::Request(uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
  return VendorRequest(bRequest, wValue, wIndex);
}

bool TCommonTirloUsbDevice::ReadExact(uint8_t bRequest, std::span<uint8_t> out, uint16_t wValue,
                                      uint16_t wIndex) {
  return VendorRequestRead(out.data(), static_cast<uint32_t>(out.size()), bRequest, wValue, wIndex);
}

bool TCommonTirloUsbDevice::Write(uint8_t bRequest, std::span<const uint8_t> data, uint16_t wValue,
                                  uint16_t wIndex) {
  return VendorRequestWrite(data.data(), static_cast<uint32_t>(data.size()), bRequest, wValue,
                            wIndex);
}

bool TCommonTirloUsbDevice::ReadWords(uint8_t bRequest, uint16_t& first, uint16_t& second) {
  uint8_t answer[4];
  // On failure neither output is touched.
  if (!ReadExact(bRequest, answer)) return false;
  TByteReader reader(answer);
  reader.ReadWord(first);
  return reader.ReadWord(second);
}

// Keeps the number even when it is not valid; fSerialNumValid tells the two cases apart.
void TCommonTirloUsbDevice::StoreSerialNum(const TSerialNum& sn, bool valid, PSerialNum Serial) {
  fSerialNum = sn;
  fSerialNumValid = valid;
  if (Serial) *Serial = sn;
}

}  // namespace tirlo
