/*
 * Runs delayed tasks one after another on a single thread. After files a task under its due time
 * and sets fWake; Loop sleeps until the first task is due or fWake is set, then looks again.
 */
#include "sim/scheduler.h"

#include <chrono>

#include "platform/win_error.h"

namespace tirlo::sim {

TScheduler::TScheduler()
    : fThread([this, share = TTimeShare::Take()]() mutable {
        share.Bind();
        Loop();
      }) {}

TScheduler::~TScheduler() {
  {
    std::lock_guard lock(fMutex);
    fStop = true;
  }
  fWake.Set();
  TTimeOutside joining;
  fThread.join();
}

void TScheduler::After(uint32_t delayMs, std::function<void()> task) {
  {
    std::lock_guard lock(fMutex);
    // The running number makes each key unique, so two tasks due at the same instant are both
    // kept.
    fTasks.emplace(std::pair(SeamNow() + std::chrono::milliseconds(delayMs), fNext++), std::move(task));
  }
  fWake.Set();
}

bool TScheduler::TimeToWait(uint32_t& ms) {
  if (fTasks.empty()) {
    ms = kInfinite;
    return true;
  }
  auto left = fTasks.begin()->first.first - SeamNow();
  if (left <= decltype(left)::zero()) return false;
  // Rounded up, so that a task never runs before its time.
  auto count = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  ms = count >= kInfinite ? kInfinite - 1 : static_cast<uint32_t>(count);
  return true;
}

void TScheduler::Loop() {
  std::unique_lock lock(fMutex);
  while (!fStop) {
    uint32_t ms = 0;
    if (TimeToWait(ms)) {
      lock.unlock();
      fWake.Wait(ms);
      lock.lock();
      continue;
    }
    auto first = fTasks.begin();
    auto task = std::move(first->second);
    // Removed and run without the lock, so that a task may itself call After.
    fTasks.erase(first);
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tirlo::sim
