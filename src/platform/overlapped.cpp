#include "platform/overlapped.h"

#include <mutex>

#include "platform/win_error.h"

namespace tirlo {

namespace {
// Completion and the reading of a completion are serialised, so that a
// caller who sees Done can release the record and its event at once.
std::mutex gCompletionMutex;
}  // namespace

void CompleteOverlapped(TOverlapped& ov, uint32_t status, uint32_t transferred) {
  std::lock_guard lock(gCompletionMutex);
  ov.Status = status;
  ov.Transferred = transferred;
  ov.Done = true;
  if (ov.Event) ov.Event->Set();
}

uint32_t GetOverlappedResult(TOverlapped& ov, uint32_t& transferred, bool wait) {
  std::unique_lock lock(gCompletionMutex);
  if (!ov.Done) {
    if (!wait) return kErrorIoIncomplete;
    if (!ov.Event) return kErrorInvalidParameter;
    lock.unlock();
    while (!ov.Done) ov.Event->Wait(kInfinite);
    lock.lock();
  }
  transferred = ov.Transferred;
  return ov.Status;
}

}  // namespace tirlo
