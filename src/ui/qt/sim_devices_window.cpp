#include "ui/qt/sim_devices_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include "sim/scenario/controller_frame.h"
#include "sim/scenario/scenario_run.h"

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
    case sim::TDeviceKind::NetworkController: return "network controller";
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
    QPushButton* frame = nullptr;
    if (device.State.Kind == sim::TDeviceKind::TargetController) {
      frame = new QPushButton(this);
      grid->addWidget(frame, line, 3);
      QObject::connect(frame, &QPushButton::clicked, this, [this, i] { ToggleFrame(i); });
    }
    fRows.push_back({&device, nullptr, state, button, frame});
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
    r.Position = fRun.Plug(*r.Device);
  } else if (position->Present()) {
    position->Unplug();
  } else if (position->Model()) {
    position->Replug();
  }
  Refresh();
}

void TSimDevicesWindow::ToggleFrame(size_t row) {
  if (row >= fRows.size() || !fRows[row].Frame) return;
  auto position = PositionOf(fRows[row]);
  if (!position) return;
  const sim::TFrameState* frame = sim::ControllerFrame(*position);
  if (frame && frame->Attached) {
    sim::DetachFrame(*position);
  } else if (frame) {
    sim::AttachFrame(*position);
  } else {
    // A controller that came without a frame gets a plastic one, with the
    // factory key material of the scenario's bootloaders.
    sim::TFrameState plastic = sim::FrameState(0x000B, 5);
    plastic.FactoryKey = fRows[row].Device->State.FactoryKey;
    plastic.FactoryTable = fRows[row].Device->State.FactoryTable;
    sim::AttachFrame(*position, plastic);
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
    if (!r.Frame) continue;
    const sim::TFrameState* frame = position ? sim::ControllerFrame(*position) : nullptr;
    r.Frame->setText(frame && frame->Attached ? QStringLiteral("Detach frame") : QStringLiteral("Attach frame"));
    r.Frame->setEnabled(present || (position && position->Model()));
  }
}

QString TSimDevicesWindow::StateText(size_t row) const { return row < fRows.size() ? fRows[row].State->text() : QString(); }

QPushButton* TSimDevicesWindow::Button(size_t row) const { return row < fRows.size() ? fRows[row].Button : nullptr; }

QPushButton* TSimDevicesWindow::FrameButton(size_t row) const {
  return row < fRows.size() ? fRows[row].Frame : nullptr;
}

}  // namespace tirlo
