/*
 * Runs an overlapped operation in one of three ways. Without a caller's record, RunBlocking waits
 * on the operation's event; with one, an operation that ends at once is completed on the calling
 * thread, and a pending one goes to a thread-pool wait whose callback fills the record. Pending
 * operations are counted in the tracker, so that a handle's owner can call WaitIdle before closing
 * it.
 */
#include "platform/win32/win32_overlapped_io.h"

#include <memory>

#include "platform/win_error.h"

namespace tirlo {

void TIoTracker::Begin() {
  std::lock_guard lock(fMutex);
  ++fPending;
}

void TIoTracker::End() {
  std::lock_guard lock(fMutex);
  // Notified under the lock, so that a thread in WaitIdle cannot go on before this call lets go of
  // the mutex.
  if (--fPending == 0) fIdle.notify_all();
}

void TIoTracker::WaitIdle() {
  std::unique_lock lock(fMutex);
  fIdle.wait(lock, [this] { return fPending == 0; });
}

namespace {

struct TOperation {
  OVERLAPPED System{};
  PTP_WAIT Wait = nullptr;
  TOverlapped* Record = nullptr;
  TIoTracker* Tracker = nullptr;
  TIoResult Result;

  TOperation() { System.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~TOperation() {
    if (System.hEvent) CloseHandle(System.hEvent);
  }
};

// Hands the system's result to the caller's record, then lets the owner of
// the handle know that one operation less is in flight.
void CALLBACK Completed(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WAIT wait, TP_WAIT_RESULT) {
  std::unique_ptr<TOperation> op(static_cast<TOperation*>(context));
  uint32_t transferred = 0;
  uint32_t status = op->Result(op->System, transferred);
  CompleteOverlapped(*op->Record, status, transferred);
  CloseThreadpoolWait(wait);
  // Copied out because `op` is freed first. End comes last: once the count is 0, the owner may
  // close the handle and destroy the tracker.
  TIoTracker* tracker = op->Tracker;
  op.reset();
  tracker->End();
}

uint32_t RunBlocking(const TStartIo& start, const TIoResult& result, uint32_t& transferred) {
  TOperation op;
  if (!op.System.hEvent) return GetLastError();
  if (!start(&op.System)) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    WaitForSingleObject(op.System.hEvent, INFINITE);
  }
  return result(op.System, transferred);
}

}  // namespace

uint32_t RunOverlapped(TIoTracker& tracker, TOverlapped* ov, const TStartIo& start, TIoResult result,
                       uint32_t& transferred) {
  transferred = 0;
  if (!ov) return RunBlocking(start, result, transferred);
  auto op = std::make_unique<TOperation>();
  if (!op->System.hEvent) return GetLastError();
  op->Wait = CreateThreadpoolWait(Completed, op.get(), nullptr);
  if (!op->Wait) return GetLastError();
  op->Record = ov;
  op->Tracker = &tracker;
  op->Result = std::move(result);
  ov->Prepare();
  // The wait is not armed on this path, so Completed does not run and `op` is freed on return.
  if (start(&op->System)) {
    uint32_t status = op->Result(op->System, transferred);
    CloseThreadpoolWait(op->Wait);
    CompleteOverlapped(*ov, status, transferred);
    return status;
  }
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) {
    CloseThreadpoolWait(op->Wait);
    return error;
  }
  // Counted and released before the wait is armed, since the callback may run at once: it frees
  // the operation and calls End, which would otherwise take a count of 0 to 4294967295.
  tracker.Begin();
  TOperation* pending = op.release();
  SetThreadpoolWait(pending->Wait, pending->System.hEvent, nullptr);
  return kErrorIoPending;
}

}  // namespace tirlo
