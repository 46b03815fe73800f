// The "Simulated devices" window on its own: its frame button takes a target
// controller's frame off and hangs it back on the simulated machine.
#include <QPushButton>
#include <QtTest>

#include "platform/platform.h"
#include "sim/scenario/controller_frame.h"
#include "sim/scenario/scenario_run.h"
#include "ui/qt/sim_devices_window.h"

namespace tirlo {

// A controller with a frame, a sensor, and a controller without a frame.
const char* const kScenario =
    "{\"devices\": [{\"id\": \"tc\", \"kind\": \"target_controller\", \"frame\": {\"product_id\": 6}},"
    " {\"id\": \"sensor\", \"kind\": \"sensor\"}, {\"id\": \"bare\", \"kind\": \"target_controller\"}]}";

class SimDevicesWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void FrameButtonTakesTheFrameOffAndHangsItBack() {
    sim::TScenarioRun run(sim::ParseScenario(kScenario, {}));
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

    QCOMPARE(window.FrameButton(2)->text(), QStringLiteral("Attach frame"));
    QTest::mouseClick(window.FrameButton(2), Qt::LeftButton);
    const sim::TFrameState* hung = sim::ControllerFrame(*run.Position("bare"));
    QVERIFY(hung && hung->Attached);
    QCOMPARE(window.FrameButton(2)->text(), QStringLiteral("Detach frame"));
  }
};

}  // namespace tirlo

QTEST_MAIN(tirlo::SimDevicesWindowTest)
#include "sim_devices_window_qtest.moc"
