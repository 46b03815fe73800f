/*
 * Runs a subclass's Execute on a worker thread and carries calls back to the constructing thread
 * as messages to a hidden window. SyncCall and AsyncCall pack a procedure into a TThreadCall,
 * which WindowProc passes to MessageHandler to run. Stop only releases the worker and signals it;
 * Wait must follow, and on the owner's thread it keeps handling messages. Both hand-back calls
 * refuse new work once Stopped.
 */
#include "usb/worker_thread.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/win_error.h"

namespace tirlo {

uint32_t TWorkerThread::MessageNumber() {
  static const uint32_t number = Messages().RegisterMessage("MyThreadMessage");
  return number;
}

TWorkerThread::TWorkerThread()
    : wnd(Messages().CreateWindow(
          [this](uint32_t Msg, uintptr_t WParam, intptr_t LParam) { return WindowProc(Msg, WParam, LParam); })),
      fOwner(std::this_thread::get_id()),
      fThread(std::make_unique<TThread>([this] { return ThreadProc(); })) {
  MessageNumber();
}

TWorkerThread::~TWorkerThread() = default;

void TWorkerThread::Resume() { fThread->Resume(); }

void TWorkerThread::Suspend() { fThread->Suspend(); }

namespace {
constexpr uint32_t kResumeFailed = 0xFFFFFFFF;  // a started thread cannot be resumed further
}  // namespace

void TWorkerThread::Stop() {
  uint32_t previous;
  // Resume returns the earlier suspend count, so a count of 2 gives 2, 1, 0 and then the loop
  // ends. A worker left suspended would never finish, and Wait would not return.
  do {
    previous = fThread->Resume();
  } while (previous != 0 && previous != kResumeFailed);
  fStopped = true;
  fStopEvent.Set();
}

bool TWorkerThread::BackOff(uint32_t failures) {
  uint32_t delay = kFirstRetryDelayMs;
  // Failure 1 waits 10 ms, failure 4 waits 80, and failure 8 reaches 1280, cut to 1000. Leaving
  // the loop at the limit keeps delay from overflowing however large the count.
  for (uint32_t i = 1; i < failures && delay < kLongestRetryDelayMs; ++i) delay *= 2;
  delay = std::min(delay, kLongestRetryDelayMs);
  return fStopEvent.Wait(delay) != kWaitObject0 && !Stopped();
}

void TWorkerThread::Wait() {
  if (std::this_thread::get_id() != fOwner) {
    fThread->Wait(kInfinite);
    return;
  }
  // Queued calls of this window are dropped; the loop releases their records.
  auto drop = [](uintptr_t, intptr_t) {};
  TWaitable* ended[] = {&fThread->Ended()};
  // The worker may be blocked in SyncCall until this thread handles its message, so a plain wait
  // could leave each waiting for the other.
  while (fThread->Wait(0) != kWaitObject0) {
    wnd->DropPosted(MessageNumber(), drop);
    Messages().MsgWait(ended, kInfinite);
  }
  // Catches calls posted between the last drop and the worker's end.
  wnd->DropPosted(MessageNumber(), drop);
}

uint32_t TWorkerThread::ThreadProc() {
  uint32_t code = 0;
  try {
    code = Execute();
  } catch (...) {
    return 0;  // the thread ends at once, without OnTerminate
  }
  // Runs on the worker thread, not on the window's thread.
  if (fOnTerminate) fOnTerminate(*this);
  return code;
}

intptr_t TWorkerThread::WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (Msg != MessageNumber()) return 0;
  try {
    return MessageHandler(WParam, reinterpret_cast<TThreadCall*>(LParam));
  } catch (...) {
    return 0;
  }
}

intptr_t TWorkerThread::MessageHandler(uintptr_t Kind, TThreadCall* Call) {
  if ((Kind == kSyncCall || Kind == kQueuedCall) && Call && Call->Proc) Call->Proc(*Call);
  return 0;
}

intptr_t TWorkerThread::SyncCall(uintptr_t A, uintptr_t B, TThreadProc Proc) {
  if (Stopped()) return 0;
  // The record can live on the stack because Send returns only after the call has run.
  TThreadCall call{std::move(Proc), A, B, {}};
  wnd->Send(MessageNumber(), kSyncCall, reinterpret_cast<intptr_t>(&call));
  return 0;
}

bool TWorkerThread::AsyncCall(uintptr_t A, uintptr_t B, TThreadProc Proc, std::vector<uint8_t> Block) {
  if (Stopped()) return false;
  // Queued calls outlive this function, so the message shares ownership of the record and its
  // block.
  auto call = std::make_shared<TThreadCall>(TThreadCall{std::move(Proc), A, B, std::move(Block)});
  return wnd->Post(MessageNumber(), kQueuedCall, std::shared_ptr<const void>(std::move(call)));
}

}  // namespace tirlo
