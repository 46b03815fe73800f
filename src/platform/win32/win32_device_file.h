#pragma once
// A device path opened with CreateFile; WinUsb_Initialize works on its handle.
#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/device_file.h"
#include "platform/win32/win32_overlapped_io.h"
#include "platform/winusb.h"

namespace tirlo {

class TWin32DeviceFile : public TDeviceFile {
 public:
  explicit TWin32DeviceFile(HANDLE handle) : fHandle(handle) {}
  // Cancels what is pending, waits until it has completed (995), closes.
  ~TWin32DeviceFile() override;

  uint32_t Read(std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) override;
  uint32_t IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& transferred,
                     TOverlapped* ov) override;
  uint32_t CancelIo() override;

  HANDLE Handle() const { return fHandle; }

 private:
  HANDLE fHandle;
  TIoTracker fTracker;
};

// The WinUSB library bound from the system folder; null when it or one of
// the functions the USB layer calls is missing. Loaded once per process.
TWinUsb* LoadSystemWinUsb();

}  // namespace tirlo
