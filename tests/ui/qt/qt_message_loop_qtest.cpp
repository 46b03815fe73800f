// The seam's message loop on Qt: messages sent and posted from other threads
// reach the GUI thread while Qt's own event loop or a modal box runs, timers
// run on it, ProcessMessages nests, and a GUI thread blocked in a Send still
// services what is sent to it.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/win_error.h"
#include "ui/qt/qt_message_loop.h"

using namespace tirlo;

class QtMessageLoopTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TMessageLoop> fLoop;
  std::unique_ptr<TPlatformScope> fScope;

 private slots:
  void init() {
    fLoop = CreateQtMessageLoop();
    fScope = std::make_unique<TPlatformScope>(nullptr, nullptr, fLoop.get());
  }
  void cleanup() {
    fScope.reset();
    fLoop.reset();
  }

  // A reader thread's synchronous hand-back is answered from Qt's loop, and
  // posted messages arrive in order.
  void sendAndPostFromAnotherThreadDuringQtLoop() {
    std::vector<uint32_t> seen;
    auto window = Messages().CreateWindow([&](uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
      seen.push_back(msg);
      return static_cast<intptr_t>(wParam * 2);
    });
    intptr_t answer = 0;
    std::thread worker([&] {
      answer = window->Send(kWmUser + 1, 21, 0);
      for (uint32_t i = 2; i <= 4; ++i) window->Post(kWmUser + i, 0, 0);
      window->Post(kWmUser + 9, 0, 0);
    });
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), size_t{5}, 5000);
    worker.join();
    QCOMPARE(answer, intptr_t{42});
    QCOMPARE(seen, (std::vector<uint32_t>{kWmUser + 1, kWmUser + 2, kWmUser + 3, kWmUser + 4, kWmUser + 9}));
  }

  // While a modal box runs its own loop, the timer ticks and sent messages
  // are answered, as on Windows.
  void timersAndSendsRunInsideModalBox() {
    int ticks = 0;
    std::atomic<bool> answered{false};
    std::unique_ptr<TMessageWindow> window;
    window = Messages().CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      if (msg == kWmTimer) ++ticks;
      return 7;
    });
    QVERIFY(window->SetTimer(1, 5));
    std::thread worker([&] { answered = window->Send(kWmUser, 0, 0) == 7; });
    // Close the box once both have happened inside it (or after 10 s), so a
    // loaded machine only makes the test slower.
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if ((ticks >= 3 && answered) || elapsed.elapsed() > 10000) {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
      }
    });
    closer.start(10);
    QMessageBox::information(nullptr, "modal", "modal");
    closer.stop();
    worker.join();
    QVERIFY(answered);
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY(window->KillTimer(1));
  }

  // Run ends with the code given to Quit from another thread; a GUI thread
  // blocked in Send to that thread's window still answers its Send back.
  void runQuitAndNestedSends() {
    std::unique_ptr<TMessageWindow> gui = Messages().CreateWindow([](uint32_t, uintptr_t, intptr_t) -> intptr_t {
      return 5;
    });
    std::unique_ptr<TMessageWindow> workerWindow;
    TEvent ready(true, false), done(true, false);
    std::thread worker([&] {
      workerWindow = Messages().CreateWindow([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
        return gui->Send(kWmUser, 0, 0) + 1;  // back to the GUI thread, which is waiting
      });
      ready.Set();
      Messages().Run();
      workerWindow.reset();
      done.Set();
    });
    QCOMPARE(ready.Wait(5000), kWaitObject0);
    QCOMPARE(workerWindow->Send(kWmUser, 0, 0), intptr_t{6});
    Messages().Quit(0);
    QCOMPARE(done.Wait(5000), kWaitObject0);
    worker.join();
    // Now the GUI thread's Run, inside Qt's loop, ended from another thread.
    std::thread quitter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Messages().Quit(3);
    });
    QCOMPARE(Messages().Run(), 3);
    quitter.join();
  }

  // ProcessMessages nests: a handler that pumps sees the later messages, and
  // Qt's own events (here a zero-time Qt timer) are processed too.
  void processMessagesIsReentrant() {
    std::vector<int> order;
    std::unique_ptr<TMessageWindow> window;
    window = Messages().CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      order.push_back(static_cast<int>(msg - kWmUser));
      if (msg == kWmUser + 1) {
        QTest::qSleep(15);
        Messages().ProcessMessages();
        order.push_back(-1);
      }
      return 0;
    });
    bool qtEvent = false;
    QTimer::singleShot(0, [&] { qtEvent = true; });
    window->Post(kWmUser + 1, 0, 0);
    window->Post(kWmUser + 2, 0, 0);
    Messages().ProcessMessages();
    QCOMPARE(order, (std::vector<int>{1, 2, -1}));
    QTRY_VERIFY(qtEvent);
  }
};

QTEST_MAIN(QtMessageLoopTest)
#include "qt_message_loop_qtest.moc"
