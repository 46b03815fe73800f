#pragma once
// A worker thread that is created suspended, as the USB layer's threads are.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync.h"

namespace tirlo {

class TThread {
 public:
  // Creates the thread suspended (suspend count 1); `body` runs after the
  // first Resume that brings the count to 0 and its result is the exit code.
  // An exception escaping `body` ends the thread with exit code 0.
  explicit TThread(std::function<uint32_t()> body);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Any thread other than the worker. A thread never resumed ends without
  // running its body. Otherwise blocks until the body has returned: owners
  // stop and wait for their workers before destroying them.
  ~TThread();

  // ResumeThread: lowers the suspend count by one and returns the count
  // before the call (0: the thread was already running). Never blocks.
  uint32_t Resume();

  // SuspendThread: raises the suspend count of a thread that has not started
  // yet and returns the previous count. A started thread cannot be held on
  // every platform, so this returns 0xFFFFFFFF for it (error 1).
  uint32_t Suspend();

  // Blocks until the body has returned or `timeoutMs` passed: kWaitObject0
  // or kWaitTimeout. A never-resumed thread does not end by itself.
  uint32_t Wait(uint32_t timeoutMs);

  // Signalled once the body (and anything run after it) has returned.
  TWaitable& Ended();

  uint32_t Id() const { return fId; }
  uint32_t ExitCode() const { return fExitCode.load(); }

 private:
  struct TState;
  std::shared_ptr<TState> fState;
  uint32_t fId;
  std::atomic<uint32_t> fExitCode{0};
};

}  // namespace tirlo
