#pragma once
// The machine's timer thread: runs tasks at given times, in time order (and
// in the order they were added for equal times). The times are on the seam's
// clock, so a simulated run's devices keep to its simulated time.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/simulated_time.h"
#include "platform/sync.h"

namespace tirlo::sim {

class TScheduler {
 public:
  TScheduler();
  ~TScheduler();  // drops the tasks not yet run and ends the thread

  void After(uint32_t delayMs, std::function<void()> task);

 private:
  void Loop();
  // How long the thread may wait for the first task; false when it is due.
  bool TimeToWait(uint32_t& ms);

  std::mutex fMutex;
  TEvent fWake{false, false};  // a task added, or the end
  std::map<std::pair<TSeamTime, uint64_t>, std::function<void()>> fTasks;
  uint64_t fNext = 0;
  bool fStop = false;
  std::thread fThread;
};

}  // namespace tirlo::sim
