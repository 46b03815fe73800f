/*
 * Opens a device path as a file and hands what is read to DataReceived, either through a reader
 * thread that Open starts when the settings allow it or through one blocking Poll. Close ends that
 * thread before it drops the handle. LastError covers opening only; a failed Poll leaves it
 * unchanged.
 */
#include "usb/usb_device.h"

#include <vector>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "usb/device_interface.h"

namespace tirlo {

TUsbDevice::TUsbDevice(std::string APath) : fDevicePath(std::move(APath)) {}

TUsbDevice::TUsbDevice(const TUsbDeviceInfo& ADeviceInfo) : TUsbDevice(ADeviceInfo.Path()) {}

TUsbDevice::~TUsbDevice() { TUsbDevice::Close(); }

bool TUsbDevice::Open() {
  fLastError = kErrorSuccess;
  // A second Open returns false with LastError 0 and leaves the handle alone.
  if (Opened()) return false;
  uint32_t error = kErrorSuccess;
  hDev = Devices().OpenDeviceFile(fDevicePath, fOverlapped, error);
  if (!hDev) {
    fLastError = error != kErrorSuccess ? error : kErrorInvalidHandle;
    return false;
  }
  if (fPollReads && fStartThreadAfterOpen) StartReaderThread();
  return true;
}

void TUsbDevice::Close() {
  if (Opened()) {
    if (fThread) {
      fThread->Stop();
      fThread.reset();
    }
    hDev.reset();
  }
  fLastError = kErrorSuccess;
}

void TUsbDevice::StartReaderThread() {
  if (!Opened() || fThread) return;
  fThread = std::make_unique<TUsbReadThread>(*this, fBufferSize);
  fThread->Resume();
}

void TUsbDevice::Poll() {
  if (!Opened()) return;
  std::vector<uint8_t> block(fBufferSize);
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  uint32_t count = 0;
  uint32_t result = hDev->Read(block, count, fOverlapped ? &ov : nullptr);
  // Waiting here keeps block, done and ov alive until the pending read has finished with them.
  if (result == kErrorIoPending) result = GetOverlappedResult(ov, count, true);
  if (result == kErrorSuccess && count > 0) DataReceived(std::span<const uint8_t>(block).first(count));
}

}  // namespace tirlo
