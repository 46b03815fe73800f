#pragma once
// The portable message loop (message_loop.h) as a class that other loops
// build on. A loop that hands one thread's messages to another event loop
// (a toolkit's) derives from it, hooks that thread's queue so that whatever
// arrives for the thread wakes the other loop, and replaces how Run waits on
// that thread. The queues, windows, Send, Post, timers and waits stay this
// one implementation.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/message_loop.h"

namespace tirlo {

namespace detail {
struct TMessageQueue;
}

// Tells another event loop that one thread's queue needs its attention.
class TMessageQueueHook {
 public:
  virtual ~TMessageQueueHook() = default;

  // Any thread, with the queue's lock held (so the hook cannot be removed
  // during the call): something arrived for the queue's thread - a sent or
  // posted message, a timer set, a Quit. Must not block or use the loop.
  virtual void Wake() = 0;
  // The queue's thread, with the lock held, after ProcessMessages has
  // handled everything: when its next timer is due (max(): no timer).
  virtual void NextTimer(std::chrono::steady_clock::time_point due) = 0;
};

class TPortableMessageLoop : public TMessageLoop {
 public:
  TPortableMessageLoop();
  ~TPortableMessageLoop() override;

  uint32_t RegisterMessage(std::string_view name) override;
  std::unique_ptr<TMessageWindow> CreateWindow(TWindowProc proc) override;
  void ProcessMessages() override;
  bool WaitMessage(uint32_t timeoutMs) override;
  uint32_t MsgWait(std::span<TWaitable* const> objects, uint32_t timeoutMs) override;
  int Run() override;
  void Quit(int exitCode) override;

 protected:
  // Hooks the calling thread's queue; null removes the hook. The hook must
  // stay valid until it is removed (on the same thread).
  static void HookThreadQueue(TMessageQueueHook* hook);
  // A Quit has been called for the calling thread's Run that it has not
  // returned for yet.
  bool QuitPending() const;
  // Run's wait between two rounds of ProcessMessages, on the calling
  // thread: until a posted message or a timer is ready, or a Quit.
  virtual void WaitInRun();

 private:
  // Waits for a posted message or due timer (or, for Run, a Quit).
  bool WaitFor(uint32_t timeoutMs, bool orQuit);

  std::mutex fMutex;
  std::map<std::string, uint32_t> fRegistered;
  std::shared_ptr<detail::TMessageQueue> fRunning;  // the queue of the thread in Run last started
};

}  // namespace tirlo
