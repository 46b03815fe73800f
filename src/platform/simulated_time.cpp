/*
 * Counts the working threads and lists the waits under one lock. Whichever call brings the count
 * to zero moves the clock itself, so no extra thread drives it. Whoever ends a worker's wait, a
 * Wake or the advancing clock, also counts that worker as working again on its behalf. The
 * thread-local tHeld tells a wait whether its thread is in the count at all.
 */
#include "platform/simulated_time.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/sync_core.h"

namespace tirlo {

namespace {

std::atomic<TSimulatedTime*> gActive{nullptr};
// The simulated time whose share the calling thread holds, if any.
thread_local TSimulatedTime* tHeld = nullptr;

}  // namespace

// One wait in the seam on the simulated clock; guarded by the clock's lock.
struct TSimulatedTime::TEntry {
  detail::TWaiter* Waiter;
  TSeamTime Deadline;
  bool Worker;        // its thread holds a share
  bool Done = false;  // woken or due
};

TSeamTime SeamNow() {
  if (TSimulatedTime* time = TSimulatedTime::Active()) return time->Now();
  return std::chrono::steady_clock::now();
}

TSimulatedTime::TSimulatedTime() : fNow(std::chrono::steady_clock::now()), fWorking(1) {
  tHeld = this;
  gActive = this;
}

TSimulatedTime::~TSimulatedTime() {
  gActive = nullptr;
  tHeld = nullptr;
}

TSimulatedTime* TSimulatedTime::Active() { return gActive.load(std::memory_order_acquire); }

TSeamTime TSimulatedTime::Now() {
  std::lock_guard lock(fMutex);
  return fNow;
}

bool TSimulatedTime::Wait(detail::TWaiter& waiter, TSeamTime deadline, bool infinite) {
  std::unique_lock lock(fMutex);
  // A wake that came before the wait is kept in Woken and ends it here, with the count untouched.
  if (!waiter.Woken) {
    if (!infinite && deadline <= fNow) return false;
    TEntry entry{&waiter, infinite ? TSeamTime::max() : deadline, tHeld == this};
    fWaiting.push_back(&entry);
    if (entry.Worker) {
      --fWorking;
      // Can end this very wait: if the last worker waits 50 ms, the clock jumps 50 ms, Done is
      // set, and the wait below returns at once.
      AdvanceIfIdle();
      fCond.wait(lock, [&] { return entry.Done; });
    } else if (infinite) {
      fCond.wait(lock, [&] { return entry.Done; });
    } else {
      // A thread outside the run waits no longer than its deadline is away.
      auto realDeadline = std::chrono::steady_clock::now() + (deadline - fNow);
      AdvanceIfIdle();
      fCond.wait_until(lock, realDeadline, [&] { return entry.Done; });
    }
    std::erase(fWaiting, &entry);
  }
  // The result comes from Woken, since Done is also set when the deadline passes.
  return std::exchange(waiter.Woken, false);
}

void TSimulatedTime::Wake(detail::TWaiter& waiter) {
  std::lock_guard lock(fMutex);
  waiter.Woken = true;
  for (TEntry* entry : fWaiting) {
    if (entry->Waiter != &waiter || entry->Done) continue;
    entry->Done = true;
    // Counted here and not by the woken thread, or the clock could move on before that thread
    // runs.
    if (entry->Worker) ++fWorking;
  }
  fCond.notify_all();
}

void TSimulatedTime::AddWorker() {
  std::lock_guard lock(fMutex);
  ++fWorking;
}

void TSimulatedTime::RemoveWorker() {
  std::lock_guard lock(fMutex);
  --fWorking;
  AdvanceIfIdle();
}

void TSimulatedTime::AdvanceIfIdle() {
  bool ended = false;
  // Ending only waits of threads without a share leaves the count at zero, so the clock moves
  // again. With such a wait due at 10 ms and a worker's at 30, it steps to 10, then 30, and stops.
  while (fWorking == 0) {
    auto next = TSeamTime::max();
    for (const TEntry* entry : fWaiting)
      if (!entry->Done) next = std::min(next, entry->Deadline);
    if (next == TSeamTime::max()) break;
    fNow = std::max(fNow, next);
    for (TEntry* entry : fWaiting) {
      if (entry->Done || entry->Deadline > fNow) continue;
      entry->Done = true;
      ended = true;
      if (entry->Worker) ++fWorking;
    }
  }
  if (ended) fCond.notify_all();
}

TTimeShare TTimeShare::Take() {
  TTimeShare share;
  share.fTime = TSimulatedTime::Active();
  if (share.fTime) share.fTime->AddWorker();
  return share;
}

TTimeShare::TTimeShare(TTimeShare&& other) noexcept
    : fTime(std::exchange(other.fTime, nullptr)), fBound(std::exchange(other.fBound, false)) {}

TTimeShare& TTimeShare::operator=(TTimeShare&& other) noexcept {
  if (this != &other) {
    Release();
    fTime = std::exchange(other.fTime, nullptr);
    fBound = std::exchange(other.fBound, false);
  }
  return *this;
}

TTimeShare::~TTimeShare() { Release(); }

void TTimeShare::Bind() {
  if (!fTime) return;
  tHeld = fTime;
  fBound = true;
}

void TTimeShare::Release() {
  if (!fTime) return;
  // A share dropped unbound leaves tHeld alone, as the dropping thread may hold a share of its
  // own.
  if (std::exchange(fBound, false)) tHeld = nullptr;
  std::exchange(fTime, nullptr)->RemoveWorker();
}

TTimeOutside::TTimeOutside() {
  TSimulatedTime* active = TSimulatedTime::Active();
  // A thread without a share was never counted, so taking it off would let the clock move while a
  // worker is busy.
  if (active && tHeld == active) {
    fTime = active;
    fTime->RemoveWorker();
  }
}

TTimeOutside::~TTimeOutside() {
  if (fTime) fTime->AddWorker();
}

}  // namespace tirlo
