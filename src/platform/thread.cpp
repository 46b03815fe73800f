/*
 * Runs a function on a worker that exists from construction but waits on a condition until the
 * suspend count reaches 0. Owner and worker meet in one shared state: its mutex guards the count
 * and the flags, and its event reports the end. Destroying the object either cancels a worker
 * still waiting or joins one that has started.
 */
#include "platform/thread.h"

#include <mutex>
#include <thread>

#include "platform/simulated_time.h"
#include "platform/sync_primitives.h"
#include "platform/win_error.h"

namespace tirlo {

struct TThread::TState {
  detail::TLock Mutex;
  detail::TCondition Cond;
  uint32_t SuspendCount = 1;
  bool Started = false;
  bool Cancelled = false;  // destroyed before it ever ran
  TEvent EndEvent{true, false};
  TTimeShare Share;  // taken when it starts, held by the worker
  std::thread Worker;
};

namespace {
std::atomic<uint32_t> gNextThreadId{1};
}

TThread::TThread(std::function<uint32_t()> body) : fState(std::make_shared<TState>()), fId(gNextThreadId++) {
  auto state = fState;
  state->Worker = std::thread([state, this, body = std::move(body)] {
    {
      std::unique_lock lock(state->Mutex);
      // The predicate also covers a Resume that came before this wait began.
      state->Cond.wait(lock, [&] { return state->SuspendCount == 0 || state->Cancelled; });
      if (state->Cancelled) {
        state->EndEvent.Set();
        return;
      }
    }
    TTimeShare share = std::move(state->Share);
    share.Bind();
    uint32_t code = 0;
    try {
      code = body();
    } catch (...) {
      code = 0;
    }
    // Stored before the event is set, so whoever Wait releases reads the final code.
    fExitCode = code;
    state->EndEvent.Set();
  });
}

TThread::~TThread() {
  {
    std::lock_guard lock(fState->Mutex);
    if (!fState->Started) fState->Cancelled = true;
  }
  fState->Cond.notify_all();
  TTimeOutside joining;
  if (fState->Worker.joinable()) fState->Worker.join();
}

uint32_t TThread::Resume() {
  std::lock_guard lock(fState->Mutex);
  uint32_t previous = fState->SuspendCount;
  // After one Suspend the count is 2: the first Resume returns 2 and starts nothing, the second
  // returns 1 and starts the body. At 0 the test keeps the unsigned count from wrapping.
  if (previous > 0 && --fState->SuspendCount == 0) {
    fState->Started = true;
    // Filled under the lock before the wake-up, because the worker moves it out as soon as it
    // passes its wait.
    fState->Share = TTimeShare::Take();
    fState->Cond.notify_all();
  }
  return previous;
}

uint32_t TThread::Suspend() {
  std::lock_guard lock(fState->Mutex);
  if (fState->Started) return 0xFFFFFFFF;
  return fState->SuspendCount++;
}

uint32_t TThread::Wait(uint32_t timeoutMs) { return fState->EndEvent.Wait(timeoutMs); }

TWaitable& TThread::Ended() { return fState->EndEvent; }

}  // namespace tirlo
