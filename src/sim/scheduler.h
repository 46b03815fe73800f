#pragma once
// The machine's timer thread: runs tasks at given times, in time order (and
// in the order they were added for equal times).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tirlo::sim {

class TScheduler {
 public:
  TScheduler();
  ~TScheduler();  // drops the tasks not yet run and ends the thread

  void After(uint32_t delayMs, std::function<void()> task);

 private:
  using TClock = std::chrono::steady_clock;
  void Loop();

  std::mutex fMutex;
  std::condition_variable fCond;
  std::map<std::pair<TClock::time_point, uint64_t>, std::function<void()>> fTasks;
  uint64_t fNext = 0;
  bool fStop = false;
  std::thread fThread;
};

}  // namespace tirlo::sim
