// The Qt message loop: the portable loop's queues, with the GUI thread's
// queue hooked to a pump, a Qt object that any new message or timer change
// wakes with a posted Qt event and that runs the queue's due timers from a
// Qt timer.
#include "ui/qt/qt_message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "platform/portable_message_loop.h"

namespace tirlo {
namespace {

using TClock = std::chrono::steady_clock;

// Qt's own events are let through from ProcessMessages at most this often:
// a flashing loop pumps after every 16-byte block, and painting the window
// a thousand times a second would cost more than the update itself.
constexpr auto kQtEventsInterval = std::chrono::milliseconds(25);

// The Qt side of the GUI thread's queue.
class TPump : public QObject, public TMessageQueueHook {
 public:
  static constexpr QEvent::Type kPoke = QEvent::Type(QEvent::User + 0x401);

  explicit TPump(std::function<void()> dispatch) : fDispatch(std::move(dispatch)) {
    fTimer.setSingleShot(true);
    fTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { fDispatch(); });
  }

  // Any thread: have the GUI thread look at its queue soon. Several pokes
  // before it does so make one Qt event.
  void Wake() override {
    if (!fPoked.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kPoke));
  }

  // GUI thread: wake up when the next timer is due. A flashing loop pumps
  // after every block; the Qt timer is only moved when the due time moves.
  void NextTimer(TClock::time_point due) override {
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

class TQtMessageLoop : public TPortableMessageLoop {
 public:
  TQtMessageLoop()
      : fGuiThread(std::this_thread::get_id()), fPump(std::make_unique<TPump>([this] { Dispatch(); })) {
    HookThreadQueue(fPump.get());
  }

  ~TQtMessageLoop() override { HookThreadQueue(nullptr); }

  void ProcessMessages() override {
    TPortableMessageLoop::ProcessMessages();
    if (!OnGuiThread()) return;
    auto now = TClock::now();
    if (now - fLastQtEvents < kQtEventsInterval) return;
    fLastQtEvents = now;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    TPortableMessageLoop::ProcessMessages();
  }

  // Qt handles its events but user input; the pump holds the queue's
  // messages and timers meanwhile and is woken again afterwards, so what it
  // held is handled at the next pump or in the event loop.
  void AnswerWindowSystem() override {
    if (!OnGuiThread() || fHolding) return;
    fHolding = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    fHolding = false;
    if (std::exchange(fHeld, false)) fPump->Wake();
  }

 protected:
  // The GUI thread waits in Qt's event loop until a Quit; every message of
  // the thread comes through the pump meanwhile.
  void WaitInRun() override {
    if (!OnGuiThread()) {
      TPortableMessageLoop::WaitInRun();
      return;
    }
    QEventLoop loop;
    QEventLoop* outer = fQtLoop;
    fQtLoop = &loop;
    if (!QuitPending()) loop.exec();
    fQtLoop = outer;
  }

 private:
  bool OnGuiThread() const { return std::this_thread::get_id() == fGuiThread; }

  // GUI thread: the pump's work, from a Qt event or the Qt timer.
  void Dispatch() {
    if (fHolding) {
      fHeld = true;
      return;
    }
    TPortableMessageLoop::ProcessMessages();
    if (QuitPending() && fQtLoop) fQtLoop->quit();
  }

  std::thread::id fGuiThread;
  std::unique_ptr<TPump> fPump;
  QEventLoop* fQtLoop = nullptr;
  TClock::time_point fLastQtEvents{};
  // Inside AnswerWindowSystem, and whether the pump was held there.
  bool fHolding = false;
  bool fHeld = false;
};

}  // namespace

std::unique_ptr<TMessageLoop> CreateQtMessageLoop() { return std::make_unique<TQtMessageLoop>(); }

}  // namespace tirlo
