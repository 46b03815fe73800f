/*
 * Turns the panel's rows into widgets and passes clicks back to the panel. The constructor builds
 * the rows once, in the panel's order, so one row number serves for fPanel, fRows and the grid
 * line. A click handler changes the panel and then calls Refresh, which reads each row's state
 * anew and writes it to the widgets. The timer calls the same Refresh, so changes made elsewhere
 * show up too.
 */
#include "ui/qt/sim_devices_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace tirlo {
namespace {

constexpr int kRefreshMs = 200;

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// Controls a device lacks are null in its TRow, so Refresh can pass them on without asking.
void ShowButton(QPushButton* button, const TSimButtonState& state) {
  if (!button) return;
  button->setText(ToQString(state.Text));
  button->setEnabled(state.Enabled);
}

}  // namespace

TSimDevicesWindow::TSimDevicesWindow(sim::TScenarioRun& run, QWidget* parent)
    : QWidget(parent, Qt::Tool), fPanel(run), fRefresh(new QTimer(this)) {
  setWindowTitle(QString::fromUtf8(TSimDevicesPanel::kTitle));
  auto* grid = new QGridLayout(this);
  for (size_t i = 0; i < fPanel.Rows(); ++i) AddRow(i, grid);
  if (fPanel.Rows() == 0) grid->addWidget(new QLabel(QString::fromUtf8(TSimDevicesPanel::kNoDevices), this), 0, 0);
  QObject::connect(fRefresh, &QTimer::timeout, this, [this] { Refresh(); });
  fRefresh->start(kRefreshMs);
  // The state labels and buttons are created without text; this fills them before the first tick.
  Refresh();
}

TSimDevicesWindow::~TSimDevicesWindow() = default;

// The name, the state and the plug button; a controller's frame button, a
// network controller's target controls.
void TSimDevicesWindow::AddRow(size_t row, QGridLayout* grid) {
  int line = static_cast<int>(row);
  grid->addWidget(new QLabel(ToQString(fPanel.Label(row)), this), line, 0);
  auto* state = new QLabel(this);
  grid->addWidget(state, line, 1);
  // Pushed before the optional controls, which are stored through fRows[row]. That index is right
  // only because the constructor adds the rows from 0 upwards.
  fRows.push_back({state, AddButton(grid, row, 2, &TSimDevicesWindow::ClickPlug), nullptr, nullptr, nullptr});
  if (fPanel.HasFrame(row)) fRows[row].Frame = AddButton(grid, row, 3, &TSimDevicesWindow::ClickFrame);
  if (fPanel.HasTargets(row)) AddTargetControls(row, grid);
}

QPushButton* TSimDevicesWindow::AddButton(QGridLayout* grid, size_t row, int column,
                                          void (TSimDevicesWindow::*click)(size_t)) {
  auto* button = new QPushButton(this);
  grid->addWidget(button, static_cast<int>(row), column);
  // The row number is captured by value and stays valid because rows are not removed or reordered
  // after construction.
  QObject::connect(button, &QPushButton::clicked, this, [this, row, click] { (this->*click)(row); });
  return button;
}

// A bus index box, the scenario's targets first, and one button for it.
void TSimDevicesWindow::AddTargetControls(size_t row, QGridLayout* grid) {
  TRow& r = fRows[row];
  r.TargetIndex = new QComboBox(this);
  uint8_t index = 1;
  // Each item carries its bus index as data, counted from 1: the third item holds 3. ChosenIndex
  // reads this data, not the position in the list.
  for (const std::string& item : fPanel.TargetItems(row)) r.TargetIndex->addItem(ToQString(item), index++);
  grid->addWidget(r.TargetIndex, static_cast<int>(row), 3);
  // Connected after the box is filled: adding the first item selects it, which would otherwise
  // already call Refresh for a half-built row.
  QObject::connect(r.TargetIndex, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  r.Target = AddButton(grid, row, 4, &TSimDevicesWindow::ClickTarget);
}

// Gives 1 for a row without a box, so Refresh can treat all rows alike.
uint8_t TSimDevicesWindow::ChosenIndex(const TRow& row) const {
  return row.TargetIndex ? static_cast<uint8_t>(row.TargetIndex->currentData().toUInt()) : 1;
}

void TSimDevicesWindow::ClickPlug(size_t row) {
  fPanel.Toggle(row);
  Refresh();
}

void TSimDevicesWindow::ClickFrame(size_t row) {
  fPanel.ToggleFrame(row);
  Refresh();
}

void TSimDevicesWindow::ClickTarget(size_t row) {
  fPanel.ToggleTarget(row, ChosenIndex(fRows[row]));
  Refresh();
}

void TSimDevicesWindow::PlaceBeside(const QWidget& main) {
  constexpr int kGap = 8;
  adjustSize();
  QRect outer = main.frameGeometry();
  QRect area = main.screen() ? main.screen()->availableGeometry() : outer;
  int width = frameGeometry().width();
  // QRect::right() is the last pixel inside, hence the + 1. With main at x 100 and 672 wide,
  // right() is 771 and the window goes to 780.
  QPoint at(outer.right() + 1 + kGap, outer.top());
  // In an area 1920 wide, main at x 1000 (672 wide) gives 1680; a window 300 wide would end at
  // 1980, so it moves to 1000 - 8 - 300 = 692.
  if (at.x() + width > area.right() + 1) at.setX(outer.left() - kGap - width);
  if (at.x() < area.left()) at = area.topLeft();
  move(at);
}

void TSimDevicesWindow::Refresh() {
  for (size_t i = 0; i < fRows.size(); ++i) {
    TRow& r = fRows[i];
    TSimDeviceRowState state = fPanel.State(i, ChosenIndex(r));
    r.State->setText(ToQString(state.State));
    ShowButton(r.Button, state.Plug);
    ShowButton(r.Frame, state.Frame);
    ShowButton(r.Target, state.Target);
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
