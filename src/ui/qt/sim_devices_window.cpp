#include "ui/qt/sim_devices_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include "sim/scenario/controller_frame.h"
#include "sim/scenario/network_targets.h"
#include "sim/scenario/scenario_run.h"

namespace tirlo {
namespace {

constexpr int kRefreshMs = 200;
constexpr uint8_t kBusIndexes = 16;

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
    fRows.push_back({&device, nullptr, state, button, frame, nullptr, nullptr});
    if (device.State.Kind == sim::TDeviceKind::NetworkController) AddTargetControls(i, grid);
  }
  if (devices.empty()) grid->addWidget(new QLabel(QStringLiteral("The scenario has no devices."), this), 0, 0);
  QObject::connect(fRefresh, &QTimer::timeout, this, [this] { Refresh(); });
  fRefresh->start(kRefreshMs);
  Refresh();
}

TSimDevicesWindow::~TSimDevicesWindow() = default;

// A bus index box, the scenario's targets first, and one button for it.
void TSimDevicesWindow::AddTargetControls(size_t row, QGridLayout* grid) {
  TRow& r = fRows[row];
  r.TargetIndex = new QComboBox(this);
  for (uint8_t index = 1; index <= kBusIndexes; ++index) {
    auto it = r.Device->State.Targets.find(index);
    std::string text = it == r.Device->State.Targets.end()
                           ? fmt::format("target {}", index)
                           : fmt::format("target {} (product {}, serial {})", index, it->second.ProductId,
                                         it->second.SerialNum.ToStr());
    r.TargetIndex->addItem(QString::fromStdString(text), index);
  }
  r.Target = new QPushButton(this);
  int line = static_cast<int>(row);
  grid->addWidget(r.TargetIndex, line, 3);
  grid->addWidget(r.Target, line, 4);
  QObject::connect(r.Target, &QPushButton::clicked, this, [this, row] { ToggleTarget(row, ChosenIndex(fRows[row])); });
  QObject::connect(r.TargetIndex, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
}

uint8_t TSimDevicesWindow::ChosenIndex(const TRow& row) const {
  return static_cast<uint8_t>(row.TargetIndex->currentData().toUInt());
}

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

void TSimDevicesWindow::ToggleTarget(size_t row, uint8_t index) {
  if (row >= fRows.size() || !fRows[row].Target) return;
  auto position = PositionOf(fRows[row]);
  if (!position) return;
  const auto* targets = sim::NetworkTargets(*position);
  if (!targets) return;
  auto it = targets->find(index);
  if (it != targets->end() && it->second.Attached) {
    sim::DetachTarget(*position, index);
  } else if (it != targets->end()) {
    sim::AttachTarget(*position, index);
  } else {
    // An empty index gets a wireless target 2 on older firmware, with the
    // factory key material of the scenario's bootloaders.
    sim::TNetworkTargetState target = sim::NetworkTargetState(12, 5, 12);
    target.SerialNum.b[7] = static_cast<uint8_t>(0x40 + index);
    target.FactoryKey = fRows[row].Device->State.FactoryKey;
    target.FactoryTable = fRows[row].Device->State.FactoryTable;
    sim::AttachTarget(*position, index, target);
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
  for (TRow& r : fRows) {
    if (!r.Target) continue;
    auto position = PositionOf(r);
    const auto* targets = position ? sim::NetworkTargets(*position) : nullptr;
    bool attached = false;
    if (targets) {
      auto it = targets->find(ChosenIndex(r));
      attached = it != targets->end() && it->second.Attached;
    }
    r.Target->setText(attached ? QStringLiteral("Detach target") : QStringLiteral("Attach target"));
    r.Target->setEnabled(targets != nullptr);
  }
}

QString TSimDevicesWindow::StateText(size_t row) const { return row < fRows.size() ? fRows[row].State->text() : QString(); }

QPushButton* TSimDevicesWindow::Button(size_t row) const { return row < fRows.size() ? fRows[row].Button : nullptr; }

QPushButton* TSimDevicesWindow::FrameButton(size_t row) const {
  return row < fRows.size() ? fRows[row].Frame : nullptr;
}

QComboBox* TSimDevicesWindow::TargetIndexBox(size_t row) const {
  return row < fRows.size() ? fRows[row].TargetIndex : nullptr;
}

QPushButton* TSimDevicesWindow::TargetButton(size_t row) const {
  return row < fRows.size() ? fRows[row].Target : nullptr;
}

}  // namespace tirlo
