#pragma once
// The portable inside of the waitable objects: a signalled flag and the
// waiters to wake when it is set. Used by sync.cpp and the message loop.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sync_primitives.h"

namespace tirlo::detail {

// One waiting thread; woken by any object it is registered with. A waiter
// that waits in another way (a thread waiting on system handles too) wakes
// by its own means.
struct TWaiter {
  virtual ~TWaiter() = default;

  TLock Mutex;
  TCondition Cond;
  bool Woken = false;

  virtual void Wake();
  // Waits until woken or `deadline` (on the seam's clock, SeamNow); false on
  // time-out. Under simulated time both go through its clock.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, bool infinite);
};

struct TWaitableCore {
  TWaitableCore(bool manualReset, bool initialState) : ManualReset(manualReset), Signalled(initialState) {}

  TLock Mutex;
  const bool ManualReset;
  bool Signalled;
  std::vector<TWaiter*> Waiters;

  void Set();
  void Reset();
  // Consumes the signal when set (auto-reset clears it); false when not set.
  bool TryAcquire();
  void AddWaiter(TWaiter* w);
  void RemoveWaiter(TWaiter* w);
};

// The deadline of a time-out in milliseconds (kInfinite: none).
std::chrono::steady_clock::time_point DeadlineAfter(uint32_t timeoutMs);

}  // namespace tirlo::detail
