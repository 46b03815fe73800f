#pragma once
// The seam's overlapped records (platform/overlapped.h) on top of the
// system's: each operation gets its own OVERLAPPED and event, and a
// thread-pool wait reports the system's completion to the caller's record.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/overlapped.h"

namespace tirlo {

// Counts the operations in flight on one handle, so that its owner can wait
// for every completion before it closes the handle.
class TIoTracker {
 public:
  void Begin();
  void End();
  // Blocks until no operation is in flight.
  void WaitIdle();

 private:
  std::mutex fMutex;
  std::condition_variable fIdle;
  unsigned fPending = 0;
};

// Starts the operation on `o` (ReadFile, DeviceIoControl, WinUsb_ReadPipe).
using TStartIo = std::function<BOOL(OVERLAPPED* o)>;
// The result of a completed operation without waiting (GetOverlappedResult or
// WinUsb_GetOverlappedResult): 0 or the error, with the bytes moved.
using TIoResult = std::function<uint32_t(OVERLAPPED& o, uint32_t& transferred)>;

// Runs one operation. With `ov`: 0 when it completed at once (ov completed),
// 997 when pending (ov completed later from a pool thread), else the error.
// Without `ov`: blocks until it completes and returns its result.
uint32_t RunOverlapped(TIoTracker& tracker, TOverlapped* ov, const TStartIo& start, TIoResult result,
                       uint32_t& transferred);

}  // namespace tirlo
