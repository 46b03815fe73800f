// The "Simulated devices" window on its own: its frame button takes a target
// controller's frame off and hangs it back on the simulated machine, its
// target button does the same with a network controller's targets.
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "platform/platform.h"
#include "sim/scenario/controller_frame.h"
#include "sim/scenario/network_targets.h"
#include "sim/scenario/scenario_run.h"
#include "ui/qt/sim_devices_window.h"

namespace tirlo {

// A controller with a frame, a sensor, and a controller without a frame.
const char* const kScenario =
    "{\"devices\": [{\"id\": \"tc\", \"kind\": \"target_controller\", \"frame\": {\"product_id\": 6}},"
    " {\"id\": \"sensor\", \"kind\": \"sensor\"}, {\"id\": \"bare\", \"kind\": \"target_controller\"}]}";

// Drives the window against a live simulated machine: each slot parses a scenario, installs the
// run's machine and environment, starts the run and only then opens the window on it. Clicks go
// through the real buttons, and the outcome is read both from their captions and from the run's
// state, looked up by device id. The window finds its controls by a device's place in the
// scenario's list, so reordering the JSON changes what the numbers mean.
class SimDevicesWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void FrameButtonTakesTheFrameOffAndHangsItBack() {
    sim::TScenarioRun run(sim::ParseScenario(kScenario, {}));
    // Declared after the run and before the window, so the window is destroyed first and the scope
    // ends while the machine it points to still exists.
    TPlatformScope scope(&run.Machine(), &run.Environment());
    run.Start();
    TSimDevicesWindow window(run);
    QVERIFY(!window.FrameButton(1));
    QPushButton* frame = window.FrameButton(0);
    QVERIFY(frame);
    QCOMPARE(frame->text(), QStringLiteral("Detach frame"));
    QTest::mouseClick(frame, Qt::LeftButton);
    QVERIFY(!sim::ControllerFrame(*run.Position("tc"))->Attached);
    QCOMPARE(frame->text(), QStringLiteral("Attach frame"));
    QTest::mouseClick(frame, Qt::LeftButton);
    QVERIFY(sim::ControllerFrame(*run.Position("tc"))->Attached);
    QCOMPARE(sim::ControllerFrame(*run.Position("tc"))->ProductId, uint16_t{6});

    // The bare controller starts without a frame, so this click has to create one; the state is
    // checked for null before its flag is read.
    QCOMPARE(window.FrameButton(2)->text(), QStringLiteral("Attach frame"));
    QTest::mouseClick(window.FrameButton(2), Qt::LeftButton);
    const sim::TFrameState* hung = sim::ControllerFrame(*run.Position("bare"));
    QVERIFY(hung && hung->Attached);
    QCOMPARE(window.FrameButton(2)->text(), QStringLiteral("Detach frame"));
  }

  void TargetButtonTakesATargetOffAndPutsItBack() {
    sim::TScenarioRun run(sim::ParseScenario(
        "{\"devices\": [{\"id\": \"nc\", \"kind\": \"network_controller\","
        " \"targets\": [{\"index\": 2, \"product_id\": 18}]}, {\"id\": \"sensor\", \"kind\": \"sensor\"}]}",
        {}));
    TPlatformScope scope(&run.Machine(), &run.Environment());
    run.Start();
    TSimDevicesWindow window(run);
    QVERIFY(!window.TargetButton(1) && !window.FrameButton(0));
    QComboBox* index = window.TargetIndexBox(0);
    QPushButton* target = window.TargetButton(0);
    QVERIFY(index && target);
    QCOMPARE(index->count(), 16);
    // Entries count from 0 and targets from 1: entry 1 is target 2, the only one in the scenario,
    // and entry 6 below is target 7.
    index->setCurrentIndex(1);
    QCOMPARE(target->text(), QStringLiteral("Detach target"));
    QTest::mouseClick(target, Qt::LeftButton);
    const auto& targets = *sim::NetworkTargets(*run.Position("nc"));
    QVERIFY(!targets.at(2).Attached);
    QCOMPARE(target->text(), QStringLiteral("Attach target"));
    QTest::mouseClick(target, Qt::LeftButton);
    QVERIFY(targets.at(2).Attached);
    QCOMPARE(targets.at(2).ProductId, uint16_t{18});

    // Target 7 is not in the scenario, so attaching must add it; count comes first because at
    // throws on a missing key.
    index->setCurrentIndex(6);
    QCOMPARE(target->text(), QStringLiteral("Attach target"));
    QTest::mouseClick(target, Qt::LeftButton);
    QVERIFY(targets.count(7) && targets.at(7).Attached);
    QCOMPARE(target->text(), QStringLiteral("Detach target"));
  }
};

}  // namespace tirlo

QTEST_MAIN(tirlo::SimDevicesWindowTest)
#include "sim_devices_window_qtest.moc"
