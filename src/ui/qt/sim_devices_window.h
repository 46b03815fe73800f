#pragma once
// "Simulated devices" in Qt: a small tool window beside the updater in a
// simulated run, a grid with a row of the panel's (ui/common) per scenario
// device: its name, its state and its buttons, kept up to date with the
// bus.
#include <QWidget>

#include <cstdint>
#include <vector>

#include "ui/common/sim_devices_panel.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace tirlo {

class TSimDevicesWindow : public QWidget {
 public:
  explicit TSimDevicesWindow(sim::TScenarioRun& run, QWidget* parent = nullptr);
  ~TSimDevicesWindow() override;

  // Moves the window beside `main`: to its right, else to its left, else to
  // the screen's corner, whichever fits on the screen.
  void PlaceBeside(const QWidget& main);
  // Brings the rows up to date with the bus.
  void Refresh();
  // A row's state text and controls, for tests; null for controls the
  // row's device does not have.
  QString StateText(size_t row) const;
  QPushButton* Button(size_t row) const;
  QPushButton* FrameButton(size_t row) const;
  QComboBox* TargetIndexBox(size_t row) const;
  QPushButton* TargetButton(size_t row) const;

 private:
  struct TRow {
    QLabel* State;
    QPushButton* Button;
    QPushButton* Frame;      // target controllers only
    QComboBox* TargetIndex;  // network controllers only
    QPushButton* Target;
  };

  void AddRow(size_t row, QGridLayout* grid);
  void AddTargetControls(size_t row, QGridLayout* grid);
  QPushButton* AddButton(QGridLayout* grid, size_t row, int column, void (TSimDevicesWindow::*click)(size_t));
  void ClickPlug(size_t row);
  void ClickFrame(size_t row);
  void ClickTarget(size_t row);
  uint8_t ChosenIndex(const TRow& row) const;

  TSimDevicesPanel fPanel;
  std::vector<TRow> fRows;
  QTimer* fRefresh;
};

}  // namespace tirlo
