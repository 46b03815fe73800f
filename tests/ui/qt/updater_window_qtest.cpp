// The updater window on the simulator, offscreen: start-up, an update by
// click and by message 0x0401, the key box, the data-folder box, and the
// "Simulated devices" window.
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryFile>
#include <QtTest>

#include <chrono>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "platform/message_loop.h"
#include "ui/qt/qt_program.h"
#include "ui/qt/sim_devices_window.h"
#include "ui/qt/updater_window.h"
#include "ui/qt/support/qt_test_support.h"
#include "ui/support/test_scenarios.h"

using namespace tirlo;
using tirlo::test::TModalAnswers;
using tirlo::test::TWindowRun;

namespace {

const QString kSuccess = QStringLiteral("SUCCESS! Firmware updated.");
const QString kOffer = QStringLiteral("Newer firmware found. To update click \"Update\" button");
constexpr int kWaitMs = 20000;

void Accept(QWidget* modal, const QString& text) {
  auto* dialog = qobject_cast<QInputDialog*>(modal);
  QVERIFY(dialog);
  dialog->setTextValue(text);
  dialog->accept();
}

}  // namespace

class UpdaterWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpShowsOneLineAndDisabledButton() {
    TWindowRun run(test::kEmptyScenario);
    QVERIFY(run.App->Start());
    TUpdaterWindow& w = *run.Window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(run.Lines(), QStringList{"Plug in device to update"});
    QCOMPARE(w.ListBox1()->currentRow(), 0);
    QVERIFY(!w.BtnUpdate()->isEnabled());
    QCOMPARE(w.BtnUpdate()->text(), QStringLiteral("Update"));
    QCOMPARE(w.windowTitle(), QStringLiteral("TIRLO firmware updater 2.0"));
    // The design's sizes: 16-pixel borders and gaps, fixed size.
    QCOMPARE(w.ListBox1()->geometry(), QRect(16, 16, 640, 320));
    QCOMPARE(w.ProgressBar1()->x(), 16);
    QCOMPARE(w.ProgressBar1()->y(), 16 + 320 + 16);
    QCOMPARE(w.ProgressBar1()->width(), 640);
    QCOMPARE(w.BtnUpdate()->geometry(), QRect(16, w.ProgressBar1()->geometry().bottom() + 1 + 16, 121, 25));
    QCOMPARE(w.width(), 16 + 640 + 16);
    QCOMPARE(w.height(), w.BtnUpdate()->geometry().bottom() + 1 + 16);
    QCOMPARE(w.minimumSize(), w.maximumSize());
  }

  void clickRunsUpdateToSuccess() {
    TWindowRun run(test::SensorScenario());
    QVERIFY(run.App->Start());
    TUpdaterWindow& w = *run.Window;
    int peak = 0;
    connect(w.ProgressBar1(), &QProgressBar::valueChanged, [&](int v) { peak = std::max(peak, v); });
    QTRY_VERIFY_WITH_TIMEOUT(w.BtnUpdate()->isEnabled(), kWaitMs);
    QVERIFY(run.Logged(kOffer));
    // The log shows and selects its newest line.
    QCOMPARE(w.ListBox1()->currentRow(), w.ListBox1()->count() - 1);
    QTest::mouseClick(w.BtnUpdate(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(run.Logged(kSuccess), kWaitMs);
    QCOMPARE(w.ProgressBar1()->maximum(), static_cast<int>(kMainMemorySize));
    QCOMPARE(peak, static_cast<int>(kMainMemorySize));
    QVERIFY(!w.BtnUpdate()->isEnabled());
  }

  // Positions set faster than the bar repaints are not lost: the newest
  // one shows, and the ends of the range show at once.
  void progressShowsNewestPosition() {
    TUpdaterWindow w;
    w.SetProgressRange(0, 1000);
    for (int p = 1; p <= 500; ++p) w.SetProgressPosition(p);
    QTRY_COMPARE(w.ProgressBar1()->value(), 500);
    w.SetProgressPosition(1000);
    QCOMPARE(w.ProgressBar1()->value(), 1000);
    w.SetProgressPosition(0);
    QCOMPARE(w.ProgressBar1()->value(), 0);
  }

  // Repeated requests do not stack the busy cursor: one "not busy" ends it.
  void busyCursorAndDisabledWindow() {
    TUpdaterWindow w;
    w.SetBusyCursor(true);
    w.SetBusyCursor(true);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w.SetBusyCursor(false);
    QVERIFY(!QApplication::overrideCursor());
    w.SetWindowEnabled(false);
    QVERIFY(!w.isEnabled());
    w.SetWindowEnabled(true);
    QVERIFY(w.isEnabled());
  }

  // The message runs the action the button was last given, whatever the
  // button's state; it comes here from another thread through the loop.
  void startUpdateMessageRunsActionWhileDisabled() {
    TWindowRun run(test::SensorScenario());
    QVERIFY(run.App->Start());
    TUpdaterWindow& w = *run.Window;
    QTRY_VERIFY_WITH_TIMEOUT(w.BtnUpdate()->isEnabled(), kWaitMs);
    w.SetUpdateEnabled(false);
    QTest::mouseClick(w.BtnUpdate(), Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(!run.Logged("Entering programming mode..."));
    TMessageWindow* target = run.App->Form()->Window();
    std::thread sender([target] { target->Post(kWmStartUpdate, 0, 0); });
    sender.join();
    QTRY_VERIFY_WITH_TIMEOUT(run.Logged(kSuccess), kWaitMs);
  }

  void lockedSensorAsksForKey() {
    TWindowRun run(test::kLockedScenario);
    QVERIFY(run.App->Start());
    TUpdaterWindow& w = *run.Window;
    QTRY_VERIFY_WITH_TIMEOUT(w.BtnUpdate()->isEnabled(), kWaitMs);
    TModalAnswers answers;
    QString title, label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    answers.Then([&](QWidget* modal) {
      auto* dialog = qobject_cast<QInputDialog*>(modal);
      QVERIFY(dialog);
      title = dialog->windowTitle();
      label = dialog->labelText();
      echo = dialog->textEchoMode();
      dialog->setTextValue("1-2-3");
      dialog->accept();
    });
    QString error;
    answers.Then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      error = box->text();
      QCOMPARE(box->icon(), QMessageBox::Critical);
      box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(w.BtnUpdate(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answers.Done(), kWaitMs);
    QCOMPARE(title, QStringLiteral("Device is locked"));
    QCOMPARE(label, QStringLiteral("Please enter device key to unlock:"));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(error, QStringLiteral("Invalid device key or error unlocking device"));
    // The offer stays; the right key unlocks and the update runs through.
    QTRY_VERIFY_WITH_TIMEOUT(w.BtnUpdate()->isEnabled(), kWaitMs);
    QVERIFY(!run.Logged("Entering programming mode..."));
    answers.Then([](QWidget* modal) { Accept(modal, "17-34-51-68-85-102-119-136"); });
    QTest::mouseClick(w.BtnUpdate(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(run.Logged(kSuccess), kWaitMs);
    QCOMPARE(answers.Seen(), 3);
  }

  // A data folder that cannot be made: the box with the path, then the
  // program ends without handling the plugged device.
  void unusableDataFolderShowsBoxAndEnds() {
    QTemporaryFile blocker;
    QVERIFY(blocker.open());
    std::string folder = blocker.fileName().toStdString();
    TWindowRun run(test::DataFolderScenario(folder));
    TModalAnswers answers;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answers.Then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      text = box->text();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(!run.App->Start());
    QCOMPARE(text, QString::fromStdString("Cannot access user folder \"" + folder + "/TirloFwUpd\""));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(!run.Window->isVisible());
    QVERIFY(run.App->Form() == nullptr);
    QTest::qWait(200);
    QVERIFY(run.Lines().isEmpty());
  }

  // The program itself ends with its start-up failure status.
  void unusableDataFolderEndsTheProgram() {
    QTemporaryFile blocker;
    QVERIFY(blocker.open());
    QTemporaryFile scenario(QDir::tempPath() + "/tirlo_qt_XXXXXX.json");
    QVERIFY(scenario.open());
    scenario.write(QByteArray::fromStdString(test::DataFolderScenario(blocker.fileName().toStdString())));
    scenario.flush();
    TModalAnswers answers;
    answers.Then([](QWidget* modal) { modal->close(); });
    std::string file = scenario.fileName().toStdString();
    std::string name = "tirlo-fwupd", option = "--simulate";
    std::vector<char*> argv = {name.data(), option.data(), file.data()};
    QCOMPARE(RunQtProgram(static_cast<int>(argv.size()), argv.data(), std::chrono::steady_clock::now()), 1);
    QCOMPARE(answers.Seen(), 1);
  }

  // Closing the window ends the loop and closes the held devices.
  void closingTheWindowEndsTheRun() {
    TWindowRun run(test::SensorScenario());
    QVERIFY(run.App->Start());
    QTRY_VERIFY_WITH_TIMEOUT(run.Window->BtnUpdate()->isEnabled(), kWaitMs);
    QTimer::singleShot(0, run.Window.get(), [&] { run.Window->close(); });
    QCOMPARE(run.App->Run(), 0);
    QVERIFY(run.App->Form() == nullptr);
  }

  // A restart of the updater (a scenario's action) asked for while it is
  // inside its flashing loop takes effect when the loop is over and the
  // program is back in its own loop: the form is never destroyed under its
  // running method. The restarted updater finishes the update when the
  // sensor is back from its bootloader.
  void restartDuringTheFlashWaitsForTheLoop() {
    std::string sensor = test::SensorScenario(R"(, "reenumeration_delay_ms": 300)");
    TWindowRun run(test::WithActions(sensor, test::RestartAfter("Writing firmware...")),
                   {.AcceptOffer = true, .FollowQuit = true});
    QListWidget* list = run.Window->ListBox1();
    bool flashing = false, startedWhileFlashing = false;
    int startUps = 0;
    connect(list->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
      QString line = list->item(first)->text();
      if (line == "Writing firmware...") flashing = true;
      if (line == "Flash successfully written.") flashing = false;
      if (line == "Plug in device to update") {
        ++startUps;
        startedWhileFlashing |= flashing;
      }
    });
    QVERIFY(run.App->Start());
    QCOMPARE(run.App->Run(), 0);
    QVERIFY(!startedWhileFlashing);
    QCOMPARE(startUps, 2);
    QVERIFY(run.Logged(kSuccess));
  }

  // The same while the key box of a locked device is open: its nested loop
  // handles the request, and the form that asked gets its answer.
  void restartWhileTheKeyBoxIsOpenWaitsForTheBox() {
    TWindowRun run(test::WithActions(test::kLockedScenario, test::RestartAfter("Firmware version 0x0003")),
                   {.AcceptOffer = true, .FollowQuit = true});
    QListWidget* list = run.Window->ListBox1();
    int startUps = 0, startUpsInBox = -1;
    connect(list->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
      if (list->item(first)->text() == "Plug in device to update") ++startUps;
    });
    TModalAnswers answers;
    answers.Then([&](QWidget* modal) {
      int before = startUps;
      // Meanwhile the scenario ticks in the box's own loop and asks for the restart.
      QTest::qWait(100);
      startUpsInBox = startUps - before;
      Accept(modal, "17-34-51-68-85-102-119-136");
    });
    QVERIFY(run.App->Start());
    QCOMPARE(run.App->Run(), 0);
    QCOMPARE(startUpsInBox, 0);
    QCOMPARE(startUps, 2);
    QVERIFY(run.Logged(kSuccess));
  }

  void simulatedDevicesPlugAndUnplug() {
    TWindowRun run(test::SensorScenario(test::kPlugLater));
    QVERIFY(run.App->Start());
    TSimDevicesWindow* devices = run.Window->SimDevices();
    QVERIFY(devices);
    QVERIFY(devices->isVisible());
    QCOMPARE(devices->windowTitle(), QStringLiteral("Simulated devices"));
    QCOMPARE(devices->StateText(0), QStringLiteral("unplugged"));
    QTest::mouseClick(devices->Button(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(run.Logged(kOffer), kWaitMs);
    QCOMPARE(devices->StateText(0), QStringLiteral("plugged in"));
    QTest::mouseClick(devices->Button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(run.Lines(), QStringList{}, kWaitMs);
    QVERIFY(!run.Window->BtnUpdate()->isEnabled());
    QTest::mouseClick(devices->Button(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(run.Window->BtnUpdate()->isEnabled(), kWaitMs);
  }
};

QTEST_MAIN(UpdaterWindowTest)
#include "updater_window_qtest.moc"
