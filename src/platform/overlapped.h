#pragma once
// Overlapped I/O records, as used with device files and WinUSB pipes.
#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace tirlo {

// OVERLAPPED. The caller owns it and keeps it (and its event) alive until the
// operation has completed; closing the handle or aborting the pipe completes
// every pending operation (error 995) before the close returns.
struct TOverlapped {
  TEvent* Event = nullptr;  // set when the operation completes; may be null

  // Filled in by the system.
  std::atomic<bool> Done{false};
  std::atomic<uint32_t> Status{0};       // 0 or the error of the operation
  std::atomic<uint32_t> Transferred{0};  // bytes moved

  // Starting an operation resets the record and its event, as Windows does;
  // implementations of the seam call this when they accept an operation.
  void Prepare() {
    if (Event) Event->Reset();
    Done = false;
    Status = 0;
    Transferred = 0;
  }
};

// GetOverlappedResult. Any thread. With `wait` it blocks until the operation
// has completed (needs Event, else error 87). Returns the operation's
// result (0 or its error, e.g. 995 cancelled, 1617 device removed, 22 WinUSB
// device gone) with `transferred` set, or 996 when not complete and not
// waiting.
uint32_t GetOverlappedResult(TOverlapped& ov, uint32_t& transferred, bool wait);

// For implementations of the seam: records the result and sets the event.
void CompleteOverlapped(TOverlapped& ov, uint32_t status, uint32_t transferred);

}  // namespace tirlo
