// The portable message loop: one queue per thread that owns windows, holding
// the messages sent to it from other threads, its posted messages and its
// timers. A thread waits on its queue's waiter, which anything concerning
// the thread wakes (a sent or posted message, the answer to its own Send, a
// Quit, an object of MsgWait); a hooked queue also wakes its hook.
#include "platform/portable_message_loop.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/simulated_time.h"
#include "platform/sync_core.h"
#include "platform/thread_slot.h"
#include "platform/win_error.h"

namespace tirlo {

using TClock = std::chrono::steady_clock;

namespace detail {

struct TWindowState {
  TWindowProc Proc;
  std::shared_ptr<TMessageQueue> Owner;
  bool Alive = true;  // guarded by Owner->Mutex
};

struct TSent {
  std::shared_ptr<TWindowState> Window;
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  intptr_t Result = 0;
  bool Done = false;  // guarded by Sender->Mutex
  std::shared_ptr<TMessageQueue> Sender;
};

struct TPosted {
  std::shared_ptr<TWindowState> Window;
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  std::shared_ptr<const void> Data;
};

struct TTimer {
  std::shared_ptr<TWindowState> Window;
  uintptr_t Id;
  TClock::duration Interval;
  TClock::time_point Due;
};

struct TMessageQueue {
  TLock Mutex;
  std::deque<std::shared_ptr<TSent>> Sent;
  std::deque<TPosted> Posted;
  std::vector<TTimer> Timers;
  uint64_t PostedCount = 0;
  TWaiter Waiter;
  TMessageQueueHook* Hook = nullptr;  // guarded by Mutex
  // A Quit for this thread's Run, and its code; the Runs under way on it.
  std::atomic<bool> Quit{false};
  std::atomic<int> QuitCode{0};
  std::atomic<int> Runs{0};
};

}  // namespace detail

namespace {

using detail::TMessageQueue;
using detail::TPosted;
using detail::TSent;
using detail::TTimer;
using detail::TWindowState;

std::shared_ptr<TMessageQueue>& CurrentQueue() {
  return ThreadShared<TMessageQueue>();
}

// Wakes the queue's thread, however it waits. Caller holds q.Mutex, which
// keeps the hook valid.
void WakeLocked(TMessageQueue& q) {
  q.Waiter.Wake();
  if (q.Hook) q.Hook->Wake();
}

intptr_t CallProc(TWindowState& window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  try {
    return window.Proc(msg, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

// The sender waits on its waiter in Send; its hook has nothing to do.
void FinishSent(TSent& sent, intptr_t result) {
  {
    std::lock_guard lock(sent.Sender->Mutex);
    sent.Result = result;
    sent.Done = true;
  }
  sent.Sender->Waiter.Wake();
}

// Handles the messages other threads have sent to this thread's windows.
void ServiceSent(TMessageQueue& q) {
  for (;;) {
    std::shared_ptr<TSent> sent;
    bool alive = false;
    {
      std::lock_guard lock(q.Mutex);
      if (q.Sent.empty()) return;
      sent = std::move(q.Sent.front());
      q.Sent.pop_front();
      alive = sent->Window->Alive;
    }
    intptr_t result = alive ? CallProc(*sent->Window, sent->Msg, sent->WParam, sent->LParam) : 0;
    FinishSent(*sent, result);
  }
}

// The next posted message, or a timer that has come due. Caller holds the lock.
bool TakeMessage(TMessageQueue& q, TPosted& out) {
  if (!q.Posted.empty()) {
    out = std::move(q.Posted.front());
    q.Posted.pop_front();
    return true;
  }
  auto now = SeamNow();
  for (TTimer& t : q.Timers) {
    if (t.Due <= now) {
      t.Due = now + t.Interval;
      out = TPosted{t.Window, kWmTimer, t.Id, 0, nullptr};
      return true;
    }
  }
  return false;
}

TClock::time_point NextTimerDue(TMessageQueue& q) {
  auto due = TClock::time_point::max();
  for (const TTimer& t : q.Timers) due = std::min(due, t.Due);
  return due;
}

bool Ready(TMessageQueue& q) {
  std::lock_guard lock(q.Mutex);
  return !q.Posted.empty() || NextTimerDue(q) <= SeamNow();
}

template <typename T, typename Pred>
void Extract(std::deque<T>& from, std::deque<T>& to, Pred pred) {
  for (auto it = from.begin(); it != from.end();) {
    if (pred(*it)) {
      to.push_back(std::move(*it));
      it = from.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<uint32_t> Acquire(std::span<TWaitable* const> objects) {
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i]->Core().TryAcquire()) return static_cast<uint32_t>(i);
  return std::nullopt;
}

class TPortableWindow : public TMessageWindow {
 public:
  explicit TPortableWindow(TWindowProc proc) : fState(std::make_shared<TWindowState>()) {
    fState->Proc = std::move(proc);
    fState->Owner = CurrentQueue();
  }

  ~TPortableWindow() override {
    TMessageQueue& q = *fState->Owner;
    std::deque<std::shared_ptr<TSent>> sent;
    std::deque<TPosted> dropped;
    {
      std::lock_guard lock(q.Mutex);
      fState->Alive = false;
      std::erase_if(q.Timers, [&](const TTimer& t) { return t.Window == fState; });
      Extract(q.Sent, sent, [&](const auto& s) { return s->Window == fState; });
      Extract(q.Posted, dropped, [&](const auto& p) { return p.Window == fState; });
    }
    for (auto& s : sent) FinishSent(*s, 0);
  }

  intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    TMessageQueue& target = *fState->Owner;
    if (&target == CurrentQueue().get()) {
      {
        std::lock_guard lock(target.Mutex);
        if (!fState->Alive) return 0;
      }
      return CallProc(*fState, msg, wParam, lParam);
    }
    auto sent = std::make_shared<TSent>(TSent{fState, msg, wParam, lParam, 0, false, CurrentQueue()});
    {
      std::lock_guard lock(target.Mutex);
      if (!fState->Alive) return 0;
      target.Sent.push_back(sent);
      WakeLocked(target);
    }
    // Blocked here, the sender still services what is sent to it.
    TMessageQueue& own = *CurrentQueue();
    for (;;) {
      ServiceSent(own);
      {
        std::lock_guard lock(own.Mutex);
        if (sent->Done) return sent->Result;
      }
      own.Waiter.WaitUntil({}, true);
    }
  }

  bool Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    return Enqueue(TPosted{fState, msg, wParam, lParam, nullptr});
  }

  bool Post(uint32_t msg, uintptr_t wParam, std::shared_ptr<const void> data) override {
    intptr_t lParam = reinterpret_cast<intptr_t>(data.get());
    return Enqueue(TPosted{fState, msg, wParam, lParam, std::move(data)});
  }

  void DropPosted(uint32_t msg, const std::function<void(uintptr_t, intptr_t)>& drop) override {
    TMessageQueue& q = *fState->Owner;
    ServiceSent(q);
    std::deque<TPosted> dropped;
    {
      std::lock_guard lock(q.Mutex);
      Extract(q.Posted, dropped, [&](const TPosted& p) { return p.Window == fState && p.Msg == msg; });
    }
    for (const TPosted& p : dropped) drop(p.WParam, p.LParam);
  }

  bool SetTimer(uintptr_t id, uint32_t intervalMs) override {
    TMessageQueue& q = *fState->Owner;
    auto interval = std::chrono::milliseconds(std::max<uint32_t>(intervalMs, 1));
    std::lock_guard lock(q.Mutex);
    if (!fState->Alive) return false;
    std::erase_if(q.Timers, [&](const TTimer& t) { return t.Window == fState && t.Id == id; });
    q.Timers.push_back(TTimer{fState, id, interval, SeamNow() + interval});
    WakeLocked(q);
    return true;
  }

  bool KillTimer(uintptr_t id) override {
    TMessageQueue& q = *fState->Owner;
    std::lock_guard lock(q.Mutex);
    return std::erase_if(q.Timers, [&](const TTimer& t) { return t.Window == fState && t.Id == id; }) > 0;
  }

 private:
  bool Enqueue(TPosted posted) {
    TMessageQueue& q = *fState->Owner;
    std::lock_guard lock(q.Mutex);
    if (!fState->Alive) return false;
    q.Posted.push_back(std::move(posted));
    ++q.PostedCount;
    WakeLocked(q);
    return true;
  }

  std::shared_ptr<TWindowState> fState;
};

}  // namespace

TPortableMessageLoop::TPortableMessageLoop() = default;
TPortableMessageLoop::~TPortableMessageLoop() = default;

uint32_t TPortableMessageLoop::RegisterMessage(std::string_view name) {
  if (name.empty()) return 0;
  std::lock_guard lock(fMutex);
  auto [it, added] = fRegistered.try_emplace(std::string(name), 0);
  if (added) it->second = 0xC000 + static_cast<uint32_t>(fRegistered.size() - 1);
  return it->second;
}

std::unique_ptr<TMessageWindow> TPortableMessageLoop::CreateWindow(TWindowProc proc) {
  return std::make_unique<TPortableWindow>(std::move(proc));
}

void TPortableMessageLoop::HookThreadQueue(TMessageQueueHook* hook) {
  TMessageQueue& q = *CurrentQueue();
  std::lock_guard lock(q.Mutex);
  q.Hook = hook;
}

void TPortableMessageLoop::ProcessMessages() {
  TMessageQueue& q = *CurrentQueue();
  for (;;) {
    ServiceSent(q);
    TPosted m;
    bool alive = false;
    {
      std::lock_guard lock(q.Mutex);
      if (!TakeMessage(q, m)) {
        if (q.Hook) q.Hook->NextTimer(NextTimerDue(q));
        return;
      }
      alive = m.Window->Alive;
    }
    if (alive) CallProc(*m.Window, m.Msg, m.WParam, m.LParam);
  }
}

bool TPortableMessageLoop::WaitMessage(uint32_t timeoutMs) { return WaitFor(timeoutMs, false); }

bool TPortableMessageLoop::WaitFor(uint32_t timeoutMs, bool orQuit) {
  TMessageQueue& q = *CurrentQueue();
  auto deadline = detail::DeadlineAfter(timeoutMs);
  for (;;) {
    ServiceSent(q);
    if (Ready(q) || (orQuit && q.Quit)) return true;
    auto now = SeamNow();
    if (now >= deadline) return false;
    TClock::time_point wake;
    {
      std::lock_guard lock(q.Mutex);
      wake = std::min(deadline, NextTimerDue(q));
    }
    q.Waiter.WaitUntil(wake, wake == TClock::time_point::max());
  }
}

uint32_t TPortableMessageLoop::MsgWait(std::span<TWaitable* const> objects, uint32_t timeoutMs) {
  TMessageQueue& q = *CurrentQueue();
  auto deadline = detail::DeadlineAfter(timeoutMs);
  uint64_t start;
  {
    std::lock_guard lock(q.Mutex);
    start = q.PostedCount;
  }
  for (TWaitable* o : objects) o->Core().AddWaiter(&q.Waiter);
  uint32_t result = kWaitTimeout;
  for (;;) {
    ServiceSent(q);
    if (auto i = Acquire(objects)) {
      result = kWaitObject0 + *i;
      break;
    }
    {
      std::lock_guard lock(q.Mutex);
      if (q.PostedCount != start) {
        result = kWaitObject0 + static_cast<uint32_t>(objects.size());
        break;
      }
    }
    if (!q.Waiter.WaitUntil(deadline, timeoutMs == kInfinite)) {
      ServiceSent(q);
      if (auto i = Acquire(objects)) result = kWaitObject0 + *i;
      break;
    }
  }
  for (TWaitable* o : objects) o->Core().RemoveWaiter(&q.Waiter);
  return result;
}

void TPortableMessageLoop::WaitInRun() { WaitFor(kInfinite, true); }

// Each thread has its own Run and Quit, as each thread of the system has its
// own message queue: a Quit from a thread in Run ends that thread's Run; one
// from a thread that runs no loop ends the Run started last (or, with none
// running, the next Run of the calling thread).
int TPortableMessageLoop::Run() {
  std::shared_ptr<TMessageQueue> q = CurrentQueue();
  std::shared_ptr<TMessageQueue> previous;
  {
    std::lock_guard lock(fMutex);
    previous = std::exchange(fRunning, q);
  }
  ++q->Runs;
  for (;;) {
    ProcessMessages();
    if (q->Quit.exchange(false)) break;
    WaitInRun();
  }
  --q->Runs;
  std::lock_guard lock(fMutex);
  if (fRunning == q) fRunning = previous && previous->Runs > 0 ? previous : (q->Runs > 0 ? q : nullptr);
  return q->QuitCode;
}

void TPortableMessageLoop::Quit(int exitCode) {
  std::shared_ptr<TMessageQueue> target = CurrentQueue();
  {
    std::lock_guard lock(fMutex);
    if (target->Runs == 0 && fRunning) target = fRunning;
  }
  target->QuitCode = exitCode;
  target->Quit = true;
  std::lock_guard lock(target->Mutex);
  WakeLocked(*target);
}

bool TPortableMessageLoop::QuitPending() const { return CurrentQueue()->Quit; }

std::unique_ptr<TMessageLoop> CreatePortableMessageLoop() { return std::make_unique<TPortableMessageLoop>(); }

}  // namespace tirlo
