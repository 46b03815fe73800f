#include "ui/qt/sim_devices_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include "sim/scenario/scenario_run.h"
#include "sim/scenario/watched_model.h"

namespace tirlo {
namespace {

constexpr int kRefreshMs = 200;

const char* KindName(sim::TDeviceKind kind) {
  switch (kind) {
    case sim::TDeviceKind::OpticalSensor: return "optical sensor";
    case sim::TDeviceKind::Trigger: return "trigger";
    case sim::TDeviceKind::PulseClip: return "pulse clip";
    case sim::TDeviceKind::PulsePolar: return "pulse (Polar)";
    case sim::TDeviceKind::TargetController: return "target controller";
  }
  return "device";
}

}  // namespace

TSimDevicesWindow::TSimDevicesWindow(sim::TScenarioRun& run, QWidget* parent)
    : QWidget(parent, Qt::Tool), fRun(run), fRefresh(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Simulated devices"));
  auto* grid = new QGridLayout(this);
  const auto& devices = fRun.Scenario().Devices;
  for (size_t i = 0; i < devices.size(); ++i) {
    const sim::TScenarioDevice& device = devices[i];
    std::string name = fmt::format("{} ({}, serial {})", device.Id, KindName(device.State.Kind),
                                   device.State.SerialNum.ToStr());
    auto* label = new QLabel(QString::fromStdString(name), this);
    auto* state = new QLabel(this);
    auto* button = new QPushButton(this);
    int line = static_cast<int>(i);
    grid->addWidget(label, line, 0);
    grid->addWidget(state, line, 1);
    grid->addWidget(button, line, 2);
    QObject::connect(button, &QPushButton::clicked, this, [this, i] { Toggle(i); });
    fRows.push_back({&device, nullptr, state, button});
  }
  if (devices.empty()) grid->addWidget(new QLabel(QStringLiteral("The scenario has no devices."), this), 0, 0);
  QObject::connect(fRefresh, &QTimer::timeout, this, [this] { Refresh(); });
  fRefresh->start(kRefreshMs);
  Refresh();
}

TSimDevicesWindow::~TSimDevicesWindow() = default;

void TSimDevicesWindow::PlaceBeside(const QWidget& main) {
  constexpr int kGap = 8;
  adjustSize();
  QRect outer = main.frameGeometry();
  QRect area = main.screen() ? main.screen()->availableGeometry() : outer;
  int width = frameGeometry().width();
  QPoint at(outer.right() + 1 + kGap, outer.top());
  if (at.x() + width > area.right() + 1) at.setX(outer.left() - kGap - width);
  if (at.x() < area.left()) at = area.topLeft();
  move(at);
}

// The scenario run plugs a device the first time; a device it never plugged
// is plugged here the same way, with its faults and rules.
std::shared_ptr<sim::TSimDevice> TSimDevicesWindow::PositionOf(TRow& row) {
  if (!row.Position) row.Position = fRun.Position(row.Device->Id);
  return row.Position;
}

void TSimDevicesWindow::Toggle(size_t row) {
  if (row >= fRows.size()) return;
  TRow& r = fRows[row];
  auto position = PositionOf(r);
  if (!position) {
    const sim::TScenarioDevice& device = *r.Device;
    auto rules = std::make_shared<sim::TDeviceRules>();
    rules->UnplugAfterBlocks = device.UnplugAfterBlocks;
    rules->RefuseCalibrationRestore = device.RefuseCalibrationRestore;
    auto model = std::make_unique<sim::TWatchedModel>(sim::CreateDeviceModel(device.State), rules);
    r.Position = fRun.Machine().Plug(std::move(model), device.Plug);
    for (const sim::TFault& fault : device.Faults) r.Position->AddFault(fault);
  } else if (position->Present()) {
    position->Unplug();
  } else if (position->Model()) {
    position->Replug();
  }
  Refresh();
}

void TSimDevicesWindow::Refresh() {
  for (TRow& r : fRows) {
    auto position = PositionOf(r);
    bool present = position && position->Present();
    bool moving = position && !present && !position->Model();
    r.State->setText(present ? QStringLiteral("plugged in") : moving ? QStringLiteral("re-enumerating")
                                                                     : QStringLiteral("unplugged"));
    r.Button->setText(present ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
    r.Button->setEnabled(!moving);
  }
}

QString TSimDevicesWindow::StateText(size_t row) const { return row < fRows.size() ? fRows[row].State->text() : QString(); }

QPushButton* TSimDevicesWindow::Button(size_t row) const { return row < fRows.size() ? fRows[row].Button : nullptr; }

}  // namespace tirlo
