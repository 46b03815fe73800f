#pragma once
// TCustomUsbDevice: vendor control requests over an open device, through the
// vendor's kernel driver (I/O control requests, one read stream of data and
// event packets) or through WinUSB (control transfers, IN pipe readers).
// The transport is chosen at each Open; device classes never see which.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/winusb.h"
#include "usb/usb_device.h"
#include "usb/vendor_request.h"
#include "usb/winusb_pipe_reader.h"

namespace tirlo {

#pragma pack(push, 1)
// The standard 18-byte USB device descriptor.
struct TUsbDeviceDescriptor {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint16_t bcdUSB = 0;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bDeviceProtocol = 0;
  uint8_t bMaxPacketSize0 = 0;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t bNumConfigurations = 0;
};
#pragma pack(pop)
static_assert(sizeof(TUsbDeviceDescriptor) == 18);
using PUsbDeviceDescriptor = TUsbDeviceDescriptor*;

class TCustomUsbDevice;

// Data and event handlers: the buffer is the caller's, valid during the call.
using TUsbDataNotify = std::function<void(TCustomUsbDevice* Sender, const uint8_t* ABuffer, uint32_t ABufferSize)>;
using TUsbEventNotify = std::function<void(TCustomUsbDevice* Sender, const uint8_t* ABuffer, uint32_t ABufferSize)>;
using TNotifyEvent = std::function<void(TCustomUsbDevice* Sender)>;

class TCustomUsbDevice : public TUsbDevice {
 public:
  // Time-out of plain driver requests and of every WinUSB control transfer.
  static constexpr uint32_t kRequestTimeoutMs = 10000;

  explicit TCustomUsbDevice(std::string APath);
  explicit TCustomUsbDevice(const TUsbDeviceInfo& ADeviceInfo);
  ~TCustomUsbDevice() override;

  // Opens the handle, picks the transport and starts the readers when
  // PollReads is set. A device that another program holds does not open:
  // false with LastError 170 (kErrorBusy), the handle closed, no reader.
  bool Open() override;
  // Stops the pipe readers, frees the WinUSB interface, closes the handle.
  void Close() override;

  // The seam's error number of the last failed request or transfer (0 when
  // none failed since the last open), for callers that report it.
  uint32_t LastRequestError() const { return fRequestError; }

  // Vendor requests; buffers belong to the caller.
  bool VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
  // Succeeds when the transfer does, whatever the count in WasRead.
  bool VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                         uint32_t& WasRead);
  // Succeeds only when exactly ASize bytes came back.
  bool VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
  bool VendorRequestWrite(const void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                          uint16_t wIndex);
  // Performs a prepared request; a device-to-host request keeps the bytes
  // read in `vr` (Result 0) or gets Result -1.
  bool VendorRequest(TVendorRequest& vr);

  // Driver requests, sent on the file handle in either transport.
  bool DeviceControl(const void* BufferOut, void* BufferIn, uint32_t OutBufferSize, uint32_t InBufferSize,
                     uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
  bool DeviceControl(uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
  // The driver function `Code` (e.g. 0x815), without output.
  bool IoControl(uint32_t Code);
  bool IoControl(uint32_t Code, const void* InBuffer, uint32_t InBufSize);

  bool GetDriverVersion(uint16_t* Version = nullptr);
  bool GetDeviceDescriptor(PUsbDeviceDescriptor DeviceDescriptor = nullptr);
  // The driver's log; false at once in WinUSB mode.
  bool GetLogSize(uint32_t& size);
  bool GetLog(void* Buffer, uint32_t BufferSize, uint32_t& LogSize);
  bool ClearLog();
  bool EnableLog();
  bool DisableLog();

  // A protocol trace line, kept when Logging is on.
  void Log(const std::string& s);

  // Splits a driver read-stream block into DoData and DoEvent calls.
  void DataReceived(std::span<const uint8_t> Block) override;
  virtual void DoData(const uint8_t* Buffer, uint32_t Size);
  virtual void DoEvent(const uint8_t* Buffer, uint32_t Size);
  // WinUSB pipe blocks: bulk IN to DoData, interrupt IN to DoEvent.
  virtual void BulkDataReceived(TWinUsbBulkPipeReader* Sender, uint8_t PipeId, std::span<const uint8_t> Buffer);
  virtual void InterruptDataReceived(TWinUsbBulkPipeReader* Sender, uint8_t PipeId,
                                     std::span<const uint8_t> Buffer);

  const TUsbDataNotify& OnData() const { return fOnData; }
  void SetOnData(TUsbDataNotify value) { fOnData = std::move(value); }
  const TUsbEventNotify& OnEvent() const { return fOnEvent; }
  void SetOnEvent(TUsbEventNotify value) { fOnEvent = std::move(value); }
  std::vector<std::string>* LogStrings() const { return fLog; }
  void SetLogStrings(std::vector<std::string>* value) { fLog = value; }
  const TNotifyEvent& OnLog() const { return fOnLog; }
  void SetOnLog(TNotifyEvent value) { fOnLog = std::move(value); }
  bool Logging() const { return fLogging; }
  void SetLogging(bool value) { fLogging = value; }
  bool IsWinUsb() const { return fIsWinUsb; }
  TWinUsbInterface* WinUsbHandle() const { return hWinUsb.get(); }
  std::size_t WinUsbReaderCount() const { return fWinUsbReaders.size(); }
  uint16_t DriverVersion() const { return fDriverVersion; }
  const std::string& DriverVersionStr() const { return fDriverVersionStr; }
  const TUsbDeviceDescriptor& DeviceDescriptor() const { return fDeviceDescriptor; }
  bool DeviceDescriptorValid() const { return fDeviceDescriptorValid; }
  uint16_t idProduct() const { return fProductId; }
  uint16_t idVendor() const { return fVendorId; }
  bool LogAvailable() const { return fLogAvailable; }
  bool EnableLogAfterOpen() const { return fEnableLogAfterOpen; }
  void SetEnableLogAfterOpen(bool value) { fEnableLogAfterOpen = value; }

 protected:
  // The bootloader reports the product id of the device it belongs to.
  void SetProductId(uint16_t value) { fProductId = value; }

 private:
  // Binds the open handle to WinUSB; false with the binding's error.
  bool OpenWinUsb(uint32_t& error);
  void StartWinUsbReaders();
  // A driver I/O control request on the file handle; waits for it at most
  // `timeoutMs` (a late request is cancelled). 0 or the error.
  uint32_t DriverRequest(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                         uint32_t& transferred, uint32_t timeoutMs);
  // A log request without buffers; false at once in WinUSB mode.
  bool LogRequest(uint32_t code);
  uint32_t ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> data, uint32_t& transferred);
  uint32_t KeepError(uint32_t error) {
    if (error != 0) fRequestError = error;
    return error;
  }
  uint32_t fRequestError = 0;

  TUsbDataNotify fOnData;
  TUsbEventNotify fOnEvent;
  std::vector<std::string>* fLog = nullptr;
  TNotifyEvent fOnLog;
  bool fLogging = false;
  bool fIsWinUsb = false;
  std::unique_ptr<TWinUsbInterface> hWinUsb;
  std::vector<std::unique_ptr<TWinUsbBulkPipeReader>> fWinUsbReaders;  // after hWinUsb: end first
  uint16_t fDriverVersion = 0;
  std::string fDriverVersionStr;
  TUsbDeviceDescriptor fDeviceDescriptor;
  uint16_t fProductId = 0;
  uint16_t fVendorId = 0;
  bool fDeviceDescriptorValid = false;
  bool fLogAvailable = false;
  bool fEnableLogAfterOpen = false;
};

}  // namespace tirlo
