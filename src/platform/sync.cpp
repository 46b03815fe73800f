/*
 * Builds events and waits from two parts: a core holding the signalled state and a waiter for each
 * blocked call. Set only wakes the registered waiters; each woken thread then tries to take the
 * signal itself and waits again if another was faster. While a simulated time is active, it does
 * the blocking and waking in place of the waiter's own condition.
 */
#include "platform/sync.h"

#include <algorithm>

#include "platform/simulated_time.h"
#include "platform/sync_core.h"
#include "platform/win_error.h"

namespace tirlo {
namespace detail {

void TWaiter::Wake() {
  if (TSimulatedTime* time = TSimulatedTime::Active()) return time->Wake(*this);
  std::lock_guard lock(Mutex);
  Woken = true;
  Cond.notify_all();
}

bool TWaiter::WaitUntil(std::chrono::steady_clock::time_point deadline, bool infinite) {
  if (TSimulatedTime* time = TSimulatedTime::Active()) return time->Wait(*this, deadline, infinite);
  std::unique_lock lock(Mutex);
  if (infinite) {
    Cond.wait(lock, [this] { return Woken; });
  } else if (!Cond.wait_until(lock, deadline, [this] { return Woken; })) {
    return false;
  }
  Woken = false;
  return true;
}

void TWaitableCore::Set() {
  std::lock_guard lock(Mutex);
  Signalled = true;
  // Waking under the lock keeps RemoveWaiter from returning meanwhile, so a waiter on another
  // thread's stack outlives the call.
  for (TWaiter* w : Waiters) w->Wake();
}

void TWaitableCore::Reset() {
  std::lock_guard lock(Mutex);
  Signalled = false;
}

bool TWaitableCore::TryAcquire() {
  std::lock_guard lock(Mutex);
  if (!Signalled) return false;
  // Tested and cleared under one lock, so one Set of an auto-reset object lets a single taker
  // through.
  if (!ManualReset) Signalled = false;
  return true;
}

void TWaitableCore::AddWaiter(TWaiter* w) {
  std::lock_guard lock(Mutex);
  Waiters.push_back(w);
}

void TWaitableCore::RemoveWaiter(TWaiter* w) {
  std::lock_guard lock(Mutex);
  std::erase(Waiters, w);
}

std::chrono::steady_clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return std::chrono::steady_clock::time_point::max();
  return SeamNow() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace detail

TWaitable::TWaitable(bool manualReset, bool initialState)
    : fCore(std::make_shared<detail::TWaitableCore>(manualReset, initialState)) {}

TWaitable::~TWaitable() = default;

uint32_t TWaitable::Wait(uint32_t timeoutMs) {
  TWaitable* self = this;
  return WaitForAny(std::span<TWaitable* const>(&self, 1), timeoutMs);
}

TEvent::TEvent(bool manualReset, bool initialState) : TWaitable(manualReset, initialState) {}

void TEvent::Set() {
  auto core = fCore;  // the event may be destroyed by a woken waiter
  core->Set();
}

void TEvent::Reset() { fCore->Reset(); }

uint32_t WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs) {
  if (objects.empty() || std::ranges::find(objects, nullptr) != objects.end()) return kWaitFailed;
  auto tryAll = [&]() -> int {
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->Core().TryAcquire()) return static_cast<int>(i);
    return -1;
  };
  if (int i = tryAll(); i >= 0) return kWaitObject0 + i;
  if (timeoutMs == 0) return kWaitTimeout;
  // Fixed once, so lost races don't lengthen the wait: woken in vain after 60 of 100 ms, it has 40
  // left.
  auto deadline = detail::DeadlineAfter(timeoutMs);
  detail::TWaiter waiter;
  for (TWaitable* o : objects) o->Core().AddWaiter(&waiter);
  int found = -1;
  for (;;) {
    // Tried again after registering, because a Set between the first try and AddWaiter woke
    // nobody.
    found = tryAll();
    if (found >= 0 || !waiter.WaitUntil(deadline, timeoutMs == kInfinite)) break;
  }
  for (TWaitable* o : objects) o->Core().RemoveWaiter(&waiter);
  // Catches a signal that arrived between the time-out and the removal of the waiter.
  if (found < 0) found = tryAll();
  return found >= 0 ? kWaitObject0 + found : kWaitTimeout;
}

}  // namespace tirlo
