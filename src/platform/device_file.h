#pragma once
// A device interface opened as a file (CreateFile on a device path), with
// overlapped reads and I/O control requests to the driver bound to it.
#include <cstdint>
#include <span>

#include "platform/overlapped.h"

namespace tirlo {

// CTL_CODE(deviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr uint32_t IoControlCode(uint32_t deviceType, uint32_t function) {
  return (deviceType << 16) | (function << 2);
}

class TDeviceFile {
 public:
  // CloseHandle. Owner thread (the one that opened it). Every operation still
  // pending on the handle completes with 995 before the destructor returns.
  virtual ~TDeviceFile() = default;

  // ReadFile into `buffer`. Any thread.
  // With `ov` (overlapped): 0 when it completed at once (`transferred` set,
  // ov completed and its event set), 997 when pending (completion through
  // `ov`), else the error: 1617 device removed, 6 invalid handle, 1 not a
  // driver that streams (WinUSB-bound). A pending read completes with 1617
  // when the device leaves and with 995 when cancelled.
  // Without `ov` the call blocks until the read completes.
  virtual uint32_t Read(std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) = 0;

  // DeviceIoControl with `code`, input bytes `in` and output space `out`.
  // Any thread. Results as for Read; `transferred` is the count of output
  // bytes. Errors of the driver: 1 request not served (unknown code, a
  // driver too old for it, or a WinUSB-bound device), 31 the device stalled
  // the request, 87 a malformed request, 122 output too small, 1617 device
  // removed. Without `ov` the call blocks until the request completes.
  virtual uint32_t IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                             uint32_t& transferred, TOverlapped* ov) = 0;

  // CancelIo. Calling thread: cancels the operations that the calling thread
  // started on this handle; they complete with 995. Never blocks. 0, or 6
  // when the handle is closed.
  virtual uint32_t CancelIo() = 0;
};

}  // namespace tirlo
