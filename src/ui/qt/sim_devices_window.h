#pragma once
// "Simulated devices": a small window beside the updater in a simulated run
// that plugs and unplugs the scenario's devices by hand, hangs a target
// controller's frame on and takes it off, and puts a network controller's
// targets on its bus and takes them off, so the demo can be played like the
// real thing.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace tirlo::sim {
class TScenarioRun;
class TSimDevice;
struct TScenarioDevice;
}  // namespace tirlo::sim

namespace tirlo {

class TSimDevicesWindow : public QWidget {
 public:
  explicit TSimDevicesWindow(sim::TScenarioRun& run, QWidget* parent = nullptr);
  ~TSimDevicesWindow() override;

  // Moves the window beside `main`: to its right, else to its left, else to
  // the screen's corner, whichever fits on the screen.
  void PlaceBeside(const QWidget& main);
  // Plugs the device in when it is out, takes it out when it is in.
  void Toggle(size_t row);
  // Takes a controller's frame off when it is on, hangs it back otherwise.
  void ToggleFrame(size_t row);
  // Takes a network controller's target at bus `index` off when it is on,
  // puts it back otherwise.
  void ToggleTarget(size_t row, uint8_t index);
  // Brings the rows up to date with the bus.
  void Refresh();
  // The text of a row's state and button, for tests.
  QString StateText(size_t row) const;
  QPushButton* Button(size_t row) const;
  // The frame button of a controller's row; null for other devices.
  QPushButton* FrameButton(size_t row) const;
  // The bus index box and the target button of a network controller's row;
  // null for other devices.
  QComboBox* TargetIndexBox(size_t row) const;
  QPushButton* TargetButton(size_t row) const;

 private:
  struct TRow {
    const sim::TScenarioDevice* Device;
    std::shared_ptr<sim::TSimDevice> Position;  // plugged here, or null
    QLabel* State;
    QPushButton* Button;
    QPushButton* Frame;  // target controllers only
    QComboBox* TargetIndex;  // network controllers only
    QPushButton* Target;
  };

  void AddTargetControls(size_t row, QGridLayout* grid);
  uint8_t ChosenIndex(const TRow& row) const;

  std::shared_ptr<sim::TSimDevice> PositionOf(TRow& row);

  sim::TScenarioRun& fRun;
  std::vector<TRow> fRows;
  QTimer* fRefresh;
};

}  // namespace tirlo
