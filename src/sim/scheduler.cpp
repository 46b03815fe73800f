#include "sim/scheduler.h"

namespace tirlo::sim {

TScheduler::TScheduler() : fThread([this] { Loop(); }) {}

TScheduler::~TScheduler() {
  {
    std::lock_guard lock(fMutex);
    fStop = true;
  }
  fCond.notify_all();
  fThread.join();
}

void TScheduler::After(uint32_t delayMs, std::function<void()> task) {
  {
    std::lock_guard lock(fMutex);
    fTasks.emplace(std::pair(TClock::now() + std::chrono::milliseconds(delayMs), fNext++), std::move(task));
  }
  fCond.notify_all();
}

void TScheduler::Loop() {
  std::unique_lock lock(fMutex);
  while (!fStop) {
    if (fTasks.empty()) {
      fCond.wait(lock);
      continue;
    }
    auto first = fTasks.begin();
    if (first->first.first > TClock::now()) {
      fCond.wait_until(lock, first->first.first);
      continue;
    }
    auto task = std::move(first->second);
    fTasks.erase(first);
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tirlo::sim
