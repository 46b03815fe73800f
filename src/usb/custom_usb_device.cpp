/*
 * Talks to a USB device either through WinUSB or through the vendor driver, behind one set of
 * requests. Open tries WinUSB first and records the outcome in fIsWinUsb, which later calls use to
 * choose between control transfers and driver control codes. Calls to the driver go through
 * DriverRequest, which does the waiting and the cancelling. Incoming bytes arrive from one reader
 * per WinUSB pipe or as a mixed driver stream, and both ways end in the data and event callbacks.
 * GetDriverVersion belongs before GetDeviceDescriptor on the driver path, since the version it
 * stores decides whether the descriptor is requested.
 */
#include "usb/custom_usb_device.h"

#include <fmt/format.h>

#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "platform/win_error.h"
#include "usb/device_interface.h"
#include "usb/vendor_driver.h"
#include "usb/winusb_binding.h"

namespace tirlo {

namespace {

// A null pointer gives an empty span whatever the length says. Callers that need the data compare
// the span's size with the requested one to notice this.
std::span<uint8_t> Bytes(void* p, uint32_t n) { return {static_cast<uint8_t*>(p), p ? n : 0u}; }

std::span<const uint8_t> Bytes(const void* p, uint32_t n) {
  return {static_cast<const uint8_t*>(p), p ? n : 0u};
}

// A vendor request for the driver: its header, then the data stage.
std::vector<uint8_t> DriverRequestBlock(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        std::span<const uint8_t> data) {
  // The header holds the data's length in 16 bits, so data must not exceed 0xFFFF bytes; both
  // callers check that before they get here.
  std::vector<uint8_t> block(kDriverRequestHeaderSize + data.size());
  TByteWriter writer(block);
  writer.WriteBytes(MakeDriverRequestHeader(bRequest, wValue, wIndex, static_cast<uint16_t>(data.size())));
  writer.WriteBytes(data);
  return block;
}

// The 18 bytes of a device descriptor, field by field.
TUsbDeviceDescriptor ParseDeviceDescriptor(std::span<const uint8_t> bytes) {
  // The order of the reads is the layout of the descriptor: eight bytes come before idVendor,
  // which takes bytes 8 and 9, and idProduct follows in 10 and 11. A read moved or left out would
  // shift all the fields after it.
  TUsbDeviceDescriptor d;
  TByteReader reader(bytes);
  reader.ReadByte(d.bLength);
  reader.ReadByte(d.bDescriptorType);
  reader.ReadWord(d.bcdUSB);
  reader.ReadByte(d.bDeviceClass);
  reader.ReadByte(d.bDeviceSubClass);
  reader.ReadByte(d.bDeviceProtocol);
  reader.ReadByte(d.bMaxPacketSize0);
  reader.ReadWord(d.idVendor);
  reader.ReadWord(d.idProduct);
  reader.ReadWord(d.bcdDevice);
  reader.ReadByte(d.iManufacturer);
  reader.ReadByte(d.iProduct);
  reader.ReadByte(d.iSerialNumber);
  reader.ReadByte(d.bNumConfigurations);
  return d;
}

}  // namespace

TCustomUsbDevice::TCustomUsbDevice(std::string APath) : TUsbDevice(std::move(APath)) {}

TCustomUsbDevice::TCustomUsbDevice(const TUsbDeviceInfo& ADeviceInfo) : TUsbDevice(ADeviceInfo) {}

// An override in a derived class can no longer be reached from here, and the class name in the
// call says so. The pipe readers hold callbacks into this object, so they have to end before its
// members go.
TCustomUsbDevice::~TCustomUsbDevice() { TCustomUsbDevice::Close(); }

bool TCustomUsbDevice::Open() {
  // Which kind of reader is needed is known only after the WinUSB attempt, so reading is started
  // at the end of this method instead.
  SetStartThreadAfterOpen(false);
  fRequestError = kErrorSuccess;
  if (!TUsbDevice::Open()) return false;
  uint32_t error = kErrorSuccess;
  fIsWinUsb = OpenWinUsb(error);
  // Only a busy device makes opening fail here. With other WinUSB errors, or without WinUSB at
  // all, the device stays open and is served through the vendor driver.
  if (!fIsWinUsb && error == kErrorBusy) {
    // Another program holds the device: no request or read would reach it.
    Close();
    // Set after Close, so that closing cannot replace the error the caller is to see.
    SetLastError(error);
    return false;
  }
  if (fIsWinUsb) {
    // The policy value is a 32-bit number of milliseconds, lowest byte first. Only two bytes are
    // filled, so the timeout must fit in 16 bits; 1000, for example, would be E8 03 00 00.
    const std::array<uint8_t, 4> timeout{static_cast<uint8_t>(kRequestTimeoutMs),
                                         static_cast<uint8_t>(kRequestTimeoutMs >> 8), 0, 0};
    // Pipe 0 is the control pipe, so this limits the control transfers and not the pipe readers.
    hWinUsb->SetPipePolicy(0, kPipeTransferTimeout, timeout);
  }
  if (PollReads()) {
    if (fIsWinUsb) {
      StartWinUsbReaders();
    } else {
      StartReaderThread();
    }
  }
  return true;
}

bool TCustomUsbDevice::OpenWinUsb(uint32_t& error) {
  error = kErrorSuccess;
  TWinUsb* winUsb = WinUsb();
  // The error stays at success here, which Open takes as a reason to use the vendor driver.
  if (!winUsb) return false;
  hWinUsb = winUsb->Initialize(*Handle(), error);
  return hWinUsb != nullptr;
}

void TCustomUsbDevice::StartWinUsbReaders() {
  TUsbInterfaceDescriptor setting;
  // Without the interface's settings no pipe is known; the device then stays open without readers.
  if (hWinUsb->QueryInterfaceSettings(0, setting) != kErrorSuccess) return;
  for (uint8_t index = 0; index < setting.bNumEndpoints; ++index) {
    TWinUsbPipeInformation pipe;
    if (hWinUsb->QueryPipe(0, index, pipe) != kErrorSuccess) continue;
    // The top bit of an endpoint address marks the direction to the host: 0x81 gets a reader, 0x02
    // is passed over.
    if ((pipe.PipeId & 0x80) == 0) continue;
    TWinUsbPipeReadDataEvent receiver;
    // The pipe type takes the place of the driver stream's split: bulk pipes carry data, interrupt
    // pipes carry events. Other types get no reader.
    if (pipe.PipeType == kUsbdPipeTypeBulk) {
      receiver = [this](TWinUsbBulkPipeReader* s, uint8_t id, std::span<const uint8_t> b) {
        BulkDataReceived(s, id, b);
      };
    } else if (pipe.PipeType == kUsbdPipeTypeInterrupt) {
      receiver = [this](TWinUsbBulkPipeReader* s, uint8_t id, std::span<const uint8_t> b) {
        InterruptDataReceived(s, id, b);
      };
    } else {
      continue;
    }
    fWinUsbReaders.push_back(
        std::make_unique<TWinUsbBulkPipeReader>(*hWinUsb, pipe, std::move(receiver), SynchronizeThread()));
    // Started only once it is in the list, where Close finds it.
    fWinUsbReaders.back()->Resume();
  }
}

void TCustomUsbDevice::Close() {
  // The readers go first because each holds a reference to the WinUSB handle that the next line
  // releases; the device itself is closed last.
  fWinUsbReaders.clear();
  hWinUsb.reset();
  TUsbDevice::Close();
}

uint32_t TCustomUsbDevice::DriverRequest(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                         uint32_t& transferred, uint32_t timeoutMs) {
  transferred = 0;
  TDeviceFile* file = Handle();
  if (!file) return KeepError(kErrorInvalidHandle);
  // Without overlapped I/O the call returns only when the request is done, and timeoutMs has no
  // effect.
  if (!OverlappedIo()) return KeepError(file->IoControl(code, in, out, transferred, nullptr));
  TEvent done(false, false);
  TOverlapped ov;
  ov.Event = &done;
  uint32_t error = file->IoControl(code, in, out, transferred, &ov);
  // Anything but pending means the request has already ended, well or badly, and there is nothing
  // to wait for.
  if (error != kErrorIoPending) return KeepError(error);
  // The event only says that the request has ended; its status and byte count are fetched here.
  if (done.Wait(timeoutMs) == kWaitObject0) return KeepError(GetOverlappedResult(ov, transferred, true));
  // Too late: cancel, and keep the record until the request has ended.
  file->CancelIo();
  // The event, the record and the caller's buffers are in use until the request has really ended,
  // so this waits for that. The count is then dropped: a request that finished just before the
  // cancel is reported as timed out too.
  GetOverlappedResult(ov, transferred, true);
  transferred = 0;
  return KeepError(kWaitTimeout);
}

uint32_t TCustomUsbDevice::ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> data,
                                           uint32_t& transferred) {
  transferred = 0;
  // There is no WinUSB handle before a successful open or after Close.
  if (!hWinUsb) return KeepError(kErrorInvalidHandle);
  return KeepError(hWinUsb->ControlTransfer(setup, data, transferred));
}

bool TCustomUsbDevice::VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
  uint32_t transferred = 0;
  if (fIsWinUsb) {
    return ControlTransfer({kVendorRequestOut, bRequest, wValue, wIndex, 0}, {}, transferred) == kErrorSuccess;
  }
  const auto header = MakeDriverRequestHeader(bRequest, wValue, wIndex, 0);
  // The one driver request here with a time limit; those below wait until the driver answers.
  return DriverRequest(IOCTL_VENDOR_REQUEST, header, {}, transferred, kRequestTimeoutMs) == kErrorSuccess;
}

bool TCustomUsbDevice::VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex, uint32_t& WasRead) {
  WasRead = 0;
  const auto out = Bytes(Buffer, ASize);
  if (fIsWinUsb) {
    const TSetupPacket setup{kVendorRequestIn, bRequest, wValue, wIndex, static_cast<uint16_t>(ASize)};
    return ControlTransfer(setup, out, WasRead) == kErrorSuccess;
  }
  // The header's length stays 0 for a read; how much is wanted shows in the size of the output
  // buffer.
  const auto header = MakeDriverRequestHeader(bRequest, wValue, wIndex, 0);
  return DriverRequest(IOCTL_VENDOR_REQUEST, header, out, WasRead, kInfinite) == kErrorSuccess;
}

bool TCustomUsbDevice::VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex) {
  uint32_t wasRead = 0;
  // This form wants the full answer: 4 bytes where 8 were requested count as a failure. The form
  // above succeeds and reports the 4 in WasRead.
  return VendorRequestRead(Buffer, ASize, bRequest, wValue, wIndex, wasRead) && wasRead == ASize;
}

bool TCustomUsbDevice::VendorRequestWrite(const void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                                          uint16_t wIndex) {
  if (ASize > 0xFFFF) return false;  // wLength is a 16-bit field
  const auto data = Bytes(Buffer, ASize);
  // Differs only for a null Buffer with a nonzero size, which is refused before anything is sent.
  if (data.size() != ASize) return false;
  uint32_t transferred = 0;
  if (fIsWinUsb) {
    const TSetupPacket setup{kVendorRequestOut, bRequest, wValue, wIndex, static_cast<uint16_t>(ASize)};
    // A host-to-device data stage is only read by the transfer.
    std::span<uint8_t> stage(const_cast<uint8_t*>(data.data()), data.size());
    // A transfer that ends early reports no error of its own, so the count has to match too.
    return ControlTransfer(setup, stage, transferred) == kErrorSuccess && transferred == ASize;
  }
  std::vector<uint8_t> block = DriverRequestBlock(bRequest, wValue, wIndex, data);
  // The count of a driver call tells the bytes that came back, not those sent, so only the error
  // is judged here.
  return DriverRequest(IOCTL_VENDOR_REQUEST, block, {}, transferred, kInfinite) == kErrorSuccess;
}

bool TCustomUsbDevice::VendorRequest(TVendorRequest& vr) {
  const VENDOR_REQUEST& r = vr.Request();
  if (IsDeviceToHost(r)) {
    std::vector<uint8_t> buffer(r.wLength);
    uint32_t wasRead = 0;
    const bool ok = VendorRequestRead(buffer.data(), r.wLength, r.bRequest, r.wValue, r.wIndex, wasRead);
    if (ok) {
      // Taking more than the buffer holds would be undefined, so the count is limited to its size.
      // A short answer passes on only the bytes that came.
      vr.SetInputData(std::span<const uint8_t>(buffer).first(std::min<std::size_t>(wasRead, buffer.size())));
      vr.SetResult(0);
    } else {
      vr.SetResult(-1);
    }
    return ok;
  }
  if (r.wLength > 0) return VendorRequestWrite(vr.DataOut().data(), r.wLength, r.bRequest, r.wValue, r.wIndex);
  return VendorRequest(r.bRequest, r.wValue, r.wIndex);
}

bool TCustomUsbDevice::DeviceControl(const void* BufferOut, void* BufferIn, uint32_t OutBufferSize,
                                     uint32_t InBufferSize, uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
  const auto data = Bytes(BufferOut, OutBufferSize);
  // Refuses a null BufferOut with a nonzero size and data too long for the header's 16-bit length.
  if (data.size() != OutBufferSize || OutBufferSize > 0xFFFF) return false;
  std::vector<uint8_t> block = DriverRequestBlock(bRequest, wValue, wIndex, data);
  uint32_t transferred = 0;
  // The outgoing bytes follow the header in one block while the answer goes to BufferIn; a null
  // BufferIn leaves no room for one.
  return DriverRequest(IOCTL_VENDOR_REQUEST, block, Bytes(BufferIn, InBufferSize), transferred, kInfinite) ==
         kErrorSuccess;
}

bool TCustomUsbDevice::DeviceControl(uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
  // Null pointers with sizes of 0 pass the checks above, so a request made of the header alone is
  // sent.
  return DeviceControl(nullptr, nullptr, 0, 0, bRequest, wValue, wIndex);
}

bool TCustomUsbDevice::IoControl(uint32_t Code) { return IoControl(Code, nullptr, 0); }

bool TCustomUsbDevice::IoControl(uint32_t Code, const void* InBuffer, uint32_t InBufSize) {
  uint32_t transferred = 0;
  return DriverRequest(DriverControlCode(Code), Bytes(InBuffer, InBufSize), {}, transferred, kInfinite) ==
         kErrorSuccess;
}

bool TCustomUsbDevice::GetDriverVersion(uint16_t* Version) {
  // There is no vendor driver to ask in this case. The result is false, yet the version fields are
  // set and can be shown, so false does not always mean a failed request.
  if (fIsWinUsb) {
    if (Version) *Version = 0;
    fDriverVersion = 0;
    fDriverVersionStr = "WinUsb";
    fLogAvailable = false;
    return false;
  }
  std::array<uint8_t, 2> answer{};
  uint32_t transferred = 0;
  const bool ok = DriverRequest(IOCTL_GET_DRIVER_VERSION, {}, answer, transferred, kInfinite) == kErrorSuccess &&
                  transferred == answer.size();
  if (ok) {
    TByteReader(answer).ReadWord(fDriverVersion);
    // Hexadecimal without leading zeros: 0x0102 is shown as "0x102".
    fDriverVersionStr = fmt::format("0x{:X}", fDriverVersion);
    fLogAvailable = fDriverVersion >= kDriverVersionLog;
  } else {
    // A driver that does not answer with exactly two bytes is taken for an early one, which also
    // rules out its log.
    fDriverVersion = kDriverVersionEarly;
    fDriverVersionStr = "Early";
    fLogAvailable = false;
  }
  if (Version) *Version = fDriverVersion;
  return ok;
}

bool TCustomUsbDevice::GetDeviceDescriptor(PUsbDeviceDescriptor DeviceDescriptor) {
  std::array<uint8_t, sizeof(TUsbDeviceDescriptor)> answer{};
  uint32_t transferred = 0;
  uint32_t error = kErrorSuccess;
  if (fIsWinUsb) {
    error = hWinUsb ? hWinUsb->GetDescriptor(kUsbDeviceDescriptorType, 0, 0, answer, transferred)
                    : kErrorInvalidHandle;
  } else {
    // A driver below this version is not sent the request at all.
    if (fDriverVersion < kDriverVersionDescriptor) {
      fDeviceDescriptorValid = false;
      return false;
    }
    error = DriverRequest(IOCTL_GET_DEVICE_DESCRIPTOR, {}, answer, transferred, kInfinite);
  }
  // Only a complete descriptor is taken over; after a short answer the stored ids keep their
  // values.
  if (error != kErrorSuccess || transferred != answer.size()) return false;
  fDeviceDescriptor = ParseDeviceDescriptor(answer);
  fVendorId = fDeviceDescriptor.idVendor;
  fProductId = fDeviceDescriptor.idProduct;
  fDeviceDescriptorValid = true;
  if (DeviceDescriptor) *DeviceDescriptor = fDeviceDescriptor;
  return true;
}

bool TCustomUsbDevice::GetLogSize(uint32_t& size) {
  if (fIsWinUsb) return false;
  std::array<uint8_t, 8> answer{};
  uint32_t transferred = 0;
  // The buffer starts zeroed and the size is read from its beginning.
  if (DriverRequest(IOCTL_GET_LOG_SIZE, {}, answer, transferred, kInfinite) != kErrorSuccess) return false;
  return TByteReader(answer).ReadLong(size);
}

bool TCustomUsbDevice::GetLog(void* Buffer, uint32_t BufferSize, uint32_t& LogSize) {
  if (fIsWinUsb) return false;
  // Receives the number of bytes the driver returned, which is what the caller may read from
  // Buffer.
  LogSize = 0;
  return DriverRequest(IOCTL_GET_LOG, {}, Bytes(Buffer, BufferSize), LogSize, kInfinite) == kErrorSuccess;
}

bool TCustomUsbDevice::LogRequest(uint32_t code) {
  // The log is kept by the vendor driver, so there is none to control over WinUSB.
  if (fIsWinUsb) return false;
  uint32_t transferred = 0;
  return DriverRequest(code, {}, {}, transferred, kInfinite) == kErrorSuccess;
}

bool TCustomUsbDevice::ClearLog() { return LogRequest(IOCTL_CLEAR_LOG); }

bool TCustomUsbDevice::EnableLog() { return LogRequest(IOCTL_ENABLE_LOG); }

bool TCustomUsbDevice::DisableLog() { return LogRequest(IOCTL_DISABLE_LOG); }

void TCustomUsbDevice::Log(const std::string& s) {
  if (!fLogging) return;
  // Stored before the callback, which gets only the device and not the text, so a receiver can
  // find the new line at the end of the list.
  if (fLog) fLog->push_back(s);
  if (fOnLog) fOnLog(this);
}

void TCustomUsbDevice::DataReceived(std::span<const uint8_t> Block) {
  // The driver delivers data and events mixed in one stream. They are separated here and each part
  // goes to its own callback, as the WinUSB readers do by pipe type.
  SplitDriverStream(
      Block,
      [this](std::span<const uint8_t> p) { DoData(p.data(), static_cast<uint32_t>(p.size())); },
      [this](std::span<const uint8_t> p) { DoEvent(p.data(), static_cast<uint32_t>(p.size())); });
}

void TCustomUsbDevice::DoData(const uint8_t* Buffer, uint32_t Size) {
  // Without a receiver the bytes are dropped; nothing is kept here for later.
  if (fOnData) fOnData(this, Buffer, Size);
}

void TCustomUsbDevice::DoEvent(const uint8_t* Buffer, uint32_t Size) {
  if (fOnEvent) fOnEvent(this, Buffer, Size);
}

void TCustomUsbDevice::BulkDataReceived(TWinUsbBulkPipeReader*, uint8_t, std::span<const uint8_t> Buffer) {
  // The pipe's number is not passed on, so a receiver cannot tell two bulk pipes apart.
  DoData(Buffer.data(), static_cast<uint32_t>(Buffer.size()));
}

void TCustomUsbDevice::InterruptDataReceived(TWinUsbBulkPipeReader*, uint8_t, std::span<const uint8_t> Buffer) {
  DoEvent(Buffer.data(), static_cast<uint32_t>(Buffer.size()));
}

}  // namespace tirlo
