#pragma once
// TWorkerThread: a worker thread, created suspended, that hands calls back to
// the thread which constructed it through a hidden message window. Readers
// use it to deliver received blocks to device objects on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/thread.h"

namespace tirlo {

struct TThreadCall;
// A handed-back call; runs on the window's thread.
using TThreadProc = std::function<void(TThreadCall& Call)>;

// One handed-back call: the procedure, its two arguments and, for queued
// calls, the data block handed over with it (released with the record).
struct TThreadCall {
  TThreadProc Proc;
  uintptr_t A = 0;
  uintptr_t B = 0;
  std::vector<uint8_t> Block;
};

class TWorkerThread {
 public:
  using TNotification = std::function<void(TWorkerThread& Sender)>;

  // Message kinds (the message's first parameter).
  static constexpr uintptr_t kSyncCall = 1;
  static constexpr uintptr_t kQueuedCall = 3;

  // Creates the hidden window on the calling thread and the worker, suspended.
  TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;
  // Destroys the window. Owners stop and wait for the worker first: a worker
  // still running Execute is waited for here.
  virtual ~TWorkerThread();

  // Resumes the worker once; it starts at its first Resume.
  void Resume();
  // Holds back a worker that has not started yet; a running worker cannot be
  // held on every platform.
  void Suspend();
  // Lets a suspended worker run to its end and sets Stopped. Does not wait;
  // subclasses wake their body and then call Wait.
  virtual void Stop();
  // Waits for the worker's end. On the window's thread it keeps servicing
  // the worker's synchronous calls and drops its queued ones (with their
  // blocks); on any other thread it simply blocks.
  void Wait();

  bool Stopped() const { return fStopped.load(); }
  const TNotification& OnTerminate() const { return fOnTerminate; }
  void SetOnTerminate(TNotification value) { fOnTerminate = std::move(value); }
  uint32_t ThreadId() const { return fThread ? fThread->Id() : 0; }

  // The registered message shared by every TWorkerThread ("MyThreadMessage").
  static uint32_t MessageNumber();

 protected:
  // The thread body; its result is the exit code.
  virtual uint32_t Execute() = 0;
  // Runs a handed-back call on the window's thread. Returns 0.
  virtual intptr_t MessageHandler(uintptr_t Kind, TThreadCall* Call);

  // Worker thread. Runs Proc(A, B) on the window's thread and waits for it;
  // 0 without running it once Stopped.
  intptr_t SyncCall(uintptr_t A, uintptr_t B, TThreadProc Proc);
  // Worker thread. Queues Proc with `Block` for the window's thread; false
  // (the block released) once Stopped or when the window is gone.
  bool AsyncCall(uintptr_t A, uintptr_t B, TThreadProc Proc, std::vector<uint8_t> Block = {});

  // Worker thread, after the `failures`-th failed read in a row: waits
  // before the next read (10 ms, doubling up to a second), so that a reader
  // whose reads keep failing at once never spins. False when Stop came.
  bool BackOff(uint32_t failures);
  static constexpr uint32_t kFirstRetryDelayMs = 10;
  static constexpr uint32_t kLongestRetryDelayMs = 1000;

 private:
  uint32_t ThreadProc();
  intptr_t WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

  std::unique_ptr<TMessageWindow> wnd;
  std::thread::id fOwner;
  std::atomic<bool> fStopped{false};
  TEvent fStopEvent{true, false};  // set with Stopped; ends a back-off
  TNotification fOnTerminate;
  std::unique_ptr<TThread> fThread;  // the worker; last, so it ends before the window goes
};

}  // namespace tirlo
