#pragma once
// The "Simulated devices" window's behaviour, whatever the toolkit: a row a
// scenario device, whose buttons plug it in and take it out, hang a target
// controller's frame on and take it off, and put a network controller's
// targets on its bus and take them off, so the demo can be played like the
// real thing. The toolkit's window lays the rows out and shows each row's
// state as the panel reads it from the simulated bus. Main thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tirlo::sim {
class TScenarioRun;
class TSimDevice;
struct TScenarioDevice;
}  // namespace tirlo::sim

namespace tirlo {

// A button's text and whether it can be clicked.
struct TSimButtonState {
  std::string Text;
  bool Enabled = false;
};

// What a row shows now.
struct TSimDeviceRowState {
  std::string State;       // "plugged in", "re-enumerating" or "unplugged"
  TSimButtonState Plug;    // every row
  TSimButtonState Frame;   // target controllers
  TSimButtonState Target;  // network controllers, for the chosen bus index
};

class TSimDevicesPanel {
 public:
  static constexpr const char* kTitle = "Simulated devices";
  static constexpr const char* kNoDevices = "The scenario has no devices.";
  // A network controller's row chooses a bus index from 1 to kBusIndexes.
  static constexpr uint8_t kBusIndexes = 16;

  explicit TSimDevicesPanel(sim::TScenarioRun& run);
  ~TSimDevicesPanel();
  TSimDevicesPanel(const TSimDevicesPanel&) = delete;
  TSimDevicesPanel& operator=(const TSimDevicesPanel&) = delete;

  size_t Rows() const { return fRows.size(); }
  // "id (kind, serial ...)"; empty for a row that does not exist.
  std::string Label(size_t row) const;
  // Whether the row has a frame button (target controllers) or a bus index
  // box and a target button (network controllers).
  bool HasFrame(size_t row) const;
  bool HasTargets(size_t row) const;
  // The bus index box's items, index 1 first; the scenario's own targets
  // with their product and serial number. Empty for other rows.
  std::vector<std::string> TargetItems(size_t row) const;

  // Plugs the device in when it is out, takes it out when it is in.
  void Toggle(size_t row);
  // Takes a controller's frame off when it is on, hangs it back otherwise.
  void ToggleFrame(size_t row);
  // Takes a network controller's target at bus `index` off when it is on,
  // puts it back otherwise.
  void ToggleTarget(size_t row, uint8_t index);
  // The row as the bus has it now; `index`: the bus index chosen in a
  // network controller's row. A row that does not exist reads as unplugged.
  TSimDeviceRowState State(size_t row, uint8_t index = 1);

 private:
  struct TRow {
    const sim::TScenarioDevice* Device;
    std::shared_ptr<sim::TSimDevice> Position;  // plugged here, or null
  };

  std::shared_ptr<sim::TSimDevice> PositionOf(TRow& row);
  void FillFrame(TSimDeviceRowState& state, const sim::TSimDevice* position, bool present) const;
  void FillTarget(TSimDeviceRowState& state, const sim::TSimDevice* position, uint8_t index) const;

  sim::TScenarioRun& fRun;
  std::vector<TRow> fRows;
};

}  // namespace tirlo
