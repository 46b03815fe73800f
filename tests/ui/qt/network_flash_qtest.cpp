// The window while a network target's blocks are written, offscreen. The
// updater handles none of its messages in that loop, so a device's arrival
// and removal wait for the loop's end; the window still answers: events
// posted to the
// GUI thread, as the window system's are, get their answers, and the
// progress bar is painted. The longest wait for an answer is printed.
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ui/qt/updater_window.h"
#include "ui/qt/support/qt_test_support.h"
#include "ui/support/network_flash_watch.h"
#include "ui/support/test_scenarios.h"

using namespace tirlo;

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kWaitMs = 20000;
constexpr int kUpdateMs = 100000;

// Another thread asks the GUI thread over and over with a posted event, as
// the window system pings a window, and waits for each answer. OnAnswer
// gets, on the GUI thread, how long the question waited.
class TAnswerProbe : public QObject {
 public:
  explicit TAnswerProbe(std::function<void(TClock::duration)> onAnswer)
      : fOnAnswer(std::move(onAnswer)), fThread([this] { Ask(); }) {}
  ~TAnswerProbe() override {
    fStop = true;
    fThread.join();
  }

  bool event(QEvent* e) override {
    if (e->type() != kAsk) return QObject::event(e);
    fOnAnswer(TClock::now() - static_cast<TQuestion*>(e)->Asked);
    fAnswer.release();
    return true;
  }

 private:
  static constexpr QEvent::Type kAsk = QEvent::Type(QEvent::User + 0x177);
  struct TQuestion : QEvent {
    TQuestion() : QEvent(kAsk) {}
    TClock::time_point Asked = TClock::now();
  };

  void Ask() {
    while (!fStop) {
      QCoreApplication::postEvent(this, new TQuestion);
      while (!fAnswer.tryAcquire(1, 50))
        if (fStop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing only
    }
  }

  std::function<void(TClock::duration)> fOnAnswer;
  QSemaphore fAnswer;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// Counts the paint events of a widget while `When` holds.
class TPaintCount : public QObject {
 public:
  TPaintCount(QWidget* widget, std::function<bool()> when) : fWhen(std::move(when)) { widget->installEventFilter(this); }
  int Count() const { return fCount; }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && fWhen()) ++fCount;
    return false;
  }

 private:
  std::function<bool()> fWhen;
  int fCount = 0;
};

}  // namespace

class NetworkFlashTest : public QObject {
  Q_OBJECT

 private slots:
  // A trigger is plugged in as the blocks are announced and unplugged soon
  // after, among the blocks: both wait for the loop's end, while the window
  // answered and painted all along.
  void windowAnswersWhileDeviceChangesWait() {
    test::TWindowRun run(test::kNetworkTargetScenario);
    QVERIFY(run.App->Start());
    TUpdaterWindow& w = *run.Window;
    QTRY_VERIFY_WITH_TIMEOUT(w.BtnUpdate()->isEnabled(), kWaitMs);

    bool measuring = false, busyAndEnabled = true;
    int answers = 0, answersWhileFlashing = 0;
    TClock::duration longest{};
    test::TNetworkFlashWatch watch(w, *run.Scenario);
    TPaintCount paints(w.ProgressBar1(), [&] { return watch.Flashing.load(); });
    TAnswerProbe probe([&](TClock::duration wait) {
      ++answers;
      if (measuring) longest = std::max(longest, wait);
      if (!watch.Flashing) return;
      ++answersWhileFlashing;
      QCursor* cursor = QApplication::overrideCursor();
      busyAndEnabled &= cursor && cursor->shape() == Qt::WaitCursor && w.isEnabled();
    });

    measuring = true;
    QTest::mouseClick(w.BtnUpdate(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(watch.Succeeded, kUpdateMs);
    QTRY_COMPARE_WITH_TIMEOUT(watch.Changes, 2, kWaitMs);
    // A question that waited through the loop is answered now.
    int answered = answers;
    QTRY_VERIFY_WITH_TIMEOUT(answers > answered, kWaitMs);
    measuring = false;
    qInfo("longest wait for an answer during the network target's update: %lld ms",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));

    QCOMPARE(watch.ChangesWhileFlashing, 0);
    QVERIFY(answersWhileFlashing > 0);
    QVERIFY(paints.Count() > 0);
    QVERIFY(busyAndEnabled);
  }
};

QTEST_MAIN(NetworkFlashTest)
#include "network_flash_qtest.moc"
