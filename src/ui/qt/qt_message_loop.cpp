// The Qt message loop: one queue per thread that owns windows, as in the
// portable loop. The GUI thread's queue also has a pump, a Qt object that
// any new message or timer change wakes with a posted Qt event and that runs
// the queue's due timers from a Qt timer.
#include "ui/qt/qt_message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync_core.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

using TClock = std::chrono::steady_clock;
struct TQueue;
class TPump;

// Qt's own events are let through from ProcessMessages at most this often:
// a flashing loop pumps after every 16-byte block, and painting the window
// a thousand times a second would cost more than the update itself.
constexpr auto kQtEventsInterval = std::chrono::milliseconds(25);

struct TWindowState {
  TWindowProc Proc;
  std::shared_ptr<TQueue> Owner;
  bool Alive = true;  // guarded by Owner->Mutex
};

struct TSent {
  std::shared_ptr<TWindowState> Window;
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  intptr_t Result = 0;
  bool Done = false;  // guarded by Sender->Mutex
  std::shared_ptr<TQueue> Sender;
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

struct TQueue {
  std::mutex Mutex;
  std::deque<std::shared_ptr<TSent>> Sent;
  std::deque<TPosted> Posted;
  std::vector<TTimer> Timers;
  uint64_t PostedCount = 0;
  detail::TWaiter Waiter;
  TPump* Pump = nullptr;  // the GUI thread's; guarded by Mutex
};

std::shared_ptr<TQueue>& CurrentQueue() {
  thread_local std::shared_ptr<TQueue> queue = std::make_shared<TQueue>();
  return queue;
}

// The Qt side of the GUI thread's queue.
class TPump : public QObject {
 public:
  static constexpr QEvent::Type kPoke = QEvent::Type(QEvent::User + 0x401);

  explicit TPump(std::function<void()> dispatch) : fDispatch(std::move(dispatch)) {
    fTimer.setSingleShot(true);
    fTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { fDispatch(); });
  }

  // Any thread: have the GUI thread look at its queue soon. Several pokes
  // before it does so make one Qt event.
  void Poke() {
    if (!fPoked.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kPoke));
  }

  // GUI thread: wake up when the next timer is due. A flashing loop pumps
  // after every block; the Qt timer is only moved when the due time moves.
  void ScheduleTimer(TClock::time_point due) {
    if (due == fScheduled && (fTimer.isActive() || due == TClock::time_point::max())) return;
    fScheduled = due;
    if (due == TClock::time_point::max()) {
      fTimer.stop();
      return;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - TClock::now()).count();
    fTimer.start(static_cast<int>(std::clamp<int64_t>(wait, 0, 24 * 3600 * 1000)));
  }

  bool event(QEvent* e) override {
    if (e->type() != kPoke) return QObject::event(e);
    fPoked = false;
    fDispatch();
    return true;
  }

 private:
  std::function<void()> fDispatch;
  std::atomic<bool> fPoked{false};
  QTimer fTimer;
  TClock::time_point fScheduled = TClock::time_point::max();
};

// Wakes the queue's thread, however it waits. Caller holds q.Mutex.
void WakeLocked(TQueue& q) {
  q.Waiter.Wake();
  if (q.Pump) q.Pump->Poke();
}

void Wake(TQueue& q) {
  std::lock_guard lock(q.Mutex);
  WakeLocked(q);
}

intptr_t CallProc(TWindowState& window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  try {
    return window.Proc(msg, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

void FinishSent(TSent& sent, intptr_t result) {
  {
    std::lock_guard lock(sent.Sender->Mutex);
    sent.Result = result;
    sent.Done = true;
  }
  // The sender waits on its waiter in Send; no Qt event is needed.
  sent.Sender->Waiter.Wake();
}

// Handles the messages other threads have sent to this thread's windows.
void ServiceSent(TQueue& q) {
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
bool TakeMessage(TQueue& q, TPosted& out) {
  if (!q.Posted.empty()) {
    out = std::move(q.Posted.front());
    q.Posted.pop_front();
    return true;
  }
  auto now = TClock::now();
  for (TTimer& t : q.Timers) {
    if (t.Due <= now) {
      t.Due = now + t.Interval;
      out = TPosted{t.Window, kWmTimer, t.Id, 0, nullptr};
      return true;
    }
  }
  return false;
}

TClock::time_point NextTimerDue(TQueue& q) {
  auto due = TClock::time_point::max();
  for (const TTimer& t : q.Timers) due = std::min(due, t.Due);
  return due;
}

bool Ready(TQueue& q) {
  std::lock_guard lock(q.Mutex);
  return !q.Posted.empty() || NextTimerDue(q) <= TClock::now();
}

// Sent, posted and timer messages of the calling thread until none is left.
void Drain(TQueue& q) {
  for (;;) {
    ServiceSent(q);
    TPosted m;
    bool alive = false;
    {
      std::lock_guard lock(q.Mutex);
      if (!TakeMessage(q, m)) break;
      alive = m.Window->Alive;
    }
    if (alive) CallProc(*m.Window, m.Msg, m.WParam, m.LParam);
  }
  std::lock_guard lock(q.Mutex);
  if (q.Pump) q.Pump->ScheduleTimer(NextTimerDue(q));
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

class TQtWindow : public TMessageWindow {
 public:
  explicit TQtWindow(TWindowProc proc) : fState(std::make_shared<TWindowState>()) {
    fState->Proc = std::move(proc);
    fState->Owner = CurrentQueue();
  }

  ~TQtWindow() override {
    TQueue& q = *fState->Owner;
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
    TQueue& target = *fState->Owner;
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
    TQueue& own = *CurrentQueue();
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
    TQueue& q = *fState->Owner;
    ServiceSent(q);
    std::deque<TPosted> dropped;
    {
      std::lock_guard lock(q.Mutex);
      Extract(q.Posted, dropped, [&](const TPosted& p) { return p.Window == fState && p.Msg == msg; });
    }
    for (const TPosted& p : dropped) drop(p.WParam, p.LParam);
  }

  bool SetTimer(uintptr_t id, uint32_t intervalMs) override {
    TQueue& q = *fState->Owner;
    auto interval = std::chrono::milliseconds(std::max<uint32_t>(intervalMs, 1));
    std::lock_guard lock(q.Mutex);
    if (!fState->Alive) return false;
    std::erase_if(q.Timers, [&](const TTimer& t) { return t.Window == fState && t.Id == id; });
    q.Timers.push_back(TTimer{fState, id, interval, TClock::now() + interval});
    WakeLocked(q);
    return true;
  }

  bool KillTimer(uintptr_t id) override {
    TQueue& q = *fState->Owner;
    std::lock_guard lock(q.Mutex);
    return std::erase_if(q.Timers, [&](const TTimer& t) { return t.Window == fState && t.Id == id; }) > 0;
  }

 private:
  bool Enqueue(TPosted posted) {
    TQueue& q = *fState->Owner;
    std::lock_guard lock(q.Mutex);
    if (!fState->Alive) return false;
    q.Posted.push_back(std::move(posted));
    ++q.PostedCount;
    WakeLocked(q);
    return true;
  }

  std::shared_ptr<TWindowState> fState;
};

class TQtMessageLoop : public TMessageLoop {
 public:
  TQtMessageLoop() : fGuiQueue(CurrentQueue()) {
    fPump = std::make_unique<TPump>([this] { Dispatch(); });
    std::lock_guard lock(fGuiQueue->Mutex);
    fGuiQueue->Pump = fPump.get();
  }

  ~TQtMessageLoop() override {
    {
      std::lock_guard lock(fGuiQueue->Mutex);
      fGuiQueue->Pump = nullptr;
    }
    fPump.reset();
  }

  uint32_t RegisterMessage(std::string_view name) override {
    if (name.empty()) return 0;
    std::lock_guard lock(fMutex);
    auto [it, added] = fRegistered.try_emplace(std::string(name), 0);
    if (added) it->second = 0xC000 + static_cast<uint32_t>(fRegistered.size() - 1);
    return it->second;
  }

  std::unique_ptr<TMessageWindow> CreateWindow(TWindowProc proc) override {
    return std::make_unique<TQtWindow>(std::move(proc));
  }

  void ProcessMessages() override {
    TQueue& q = *CurrentQueue();
    Drain(q);
    if (&q != fGuiQueue.get()) return;
    auto now = TClock::now();
    if (now - fLastQtEvents < kQtEventsInterval) return;
    fLastQtEvents = now;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Drain(q);
  }

  bool WaitMessage(uint32_t timeoutMs) override { return WaitFor(timeoutMs, false); }

  uint32_t MsgWait(std::span<TWaitable* const> objects, uint32_t timeoutMs) override {
    TQueue& q = *CurrentQueue();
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

  int Run() override {
    std::shared_ptr<TQueue> own = CurrentQueue();
    {
      std::lock_guard lock(fMutex);
      fRunning = own;
    }
    for (;;) {
      ProcessMessages();
      if (fQuit.exchange(false)) break;
      if (own == fGuiQueue) RunQtLoop();
      else WaitFor(kInfinite, true);
    }
    std::lock_guard lock(fMutex);
    fRunning.reset();
    return fQuitCode;
  }

  void Quit(int exitCode) override {
    std::shared_ptr<TQueue> running;
    {
      std::lock_guard lock(fMutex);
      fQuitCode = exitCode;
      fQuit = true;
      running = fRunning;
    }
    if (running) Wake(*running);
  }

 private:
  // GUI thread: the pump's work, from a Qt event or the Qt timer.
  void Dispatch() {
    Drain(*fGuiQueue);
    if (fQuit && fQtLoop) fQtLoop->quit();
  }

  // Qt's event loop until a Quit; every message of the thread comes through
  // the pump meanwhile.
  void RunQtLoop() {
    QEventLoop loop;
    QEventLoop* outer = fQtLoop;
    fQtLoop = &loop;
    if (!fQuit) loop.exec();
    fQtLoop = outer;
  }

  // Waits for a posted message or due timer (or, for Run, a Quit).
  bool WaitFor(uint32_t timeoutMs, bool orQuit) {
    TQueue& q = *CurrentQueue();
    auto deadline = detail::DeadlineAfter(timeoutMs);
    for (;;) {
      ServiceSent(q);
      if (Ready(q) || (orQuit && fQuit)) return true;
      auto now = TClock::now();
      if (now >= deadline) return false;
      TClock::time_point wake;
      {
        std::lock_guard lock(q.Mutex);
        wake = std::min(deadline, NextTimerDue(q));
      }
      q.Waiter.WaitUntil(wake, wake == TClock::time_point::max());
    }
  }

  static std::optional<uint32_t> Acquire(std::span<TWaitable* const> objects) {
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->Core().TryAcquire()) return static_cast<uint32_t>(i);
    return std::nullopt;
  }

  std::shared_ptr<TQueue> fGuiQueue;
  std::unique_ptr<TPump> fPump;
  QEventLoop* fQtLoop = nullptr;
  TClock::time_point fLastQtEvents{};
  std::mutex fMutex;
  std::map<std::string, uint32_t> fRegistered;
  std::shared_ptr<TQueue> fRunning;
  std::atomic<bool> fQuit{false};
  int fQuitCode = 0;
};

}  // namespace

std::unique_ptr<TMessageLoop> CreateQtMessageLoop() { return std::make_unique<TQtMessageLoop>(); }

}  // namespace tirlo
