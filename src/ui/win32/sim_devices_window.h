#pragma once
// "Simulated devices": a small window beside the updater in a simulated run
// that plugs and unplugs the scenario's devices by hand, hangs a target
// controller's frame on and takes it off, and puts a network controller's
// targets on its bus and takes them off, so the demo can be played like the
// real thing. Main thread.
#include "ui/win32/windows_api.h"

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

class TSimDevicesWindow {
 public:
  static constexpr const wchar_t* kClassName = L"TirloFwUpdSimDevices";

  // Owned by `owner` (may be null); created hidden.
  TSimDevicesWindow(sim::TScenarioRun& run, HWND owner);
  ~TSimDevicesWindow();
  TSimDevicesWindow(const TSimDevicesWindow&) = delete;
  TSimDevicesWindow& operator=(const TSimDevicesWindow&) = delete;

  HWND Handle() const { return fWindow; }
  // Moves the window beside `main`: to its right, else to its left, else to
  // the screen's corner, whichever fits on the screen; then shows it.
  void ShowBeside(HWND main);
  // Plugs the device in when it is out, takes it out when it is in.
  void Toggle(size_t row);
  // Takes a controller's frame off when it is on, hangs it back otherwise.
  void ToggleFrame(size_t row);
  // Takes a network controller's target at bus `index` off when it is on,
  // puts it back otherwise.
  void ToggleTarget(size_t row, uint8_t index);
  // Brings the rows up to date with the bus.
  void Refresh();
  // A row's state text and controls, for tests; null for controls the
  // row's device does not have.
  std::string StateText(size_t row) const;
  HWND Button(size_t row) const;
  HWND FrameButton(size_t row) const;
  HWND TargetIndexBox(size_t row) const;
  HWND TargetButton(size_t row) const;

 private:
  struct TRow {
    const sim::TScenarioDevice* Device;
    std::shared_ptr<sim::TSimDevice> Position;  // plugged here, or null
    HWND Label;
    HWND State;
    HWND Button;
    HWND Frame;        // target controllers only
    HWND TargetIndex;  // network controllers only
    HWND Target;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateRows();
  void AddTargetControls(TRow& row, int id);
  void LayOut();
  void Command(int id, int code);
  uint8_t ChosenIndex(const TRow& row) const;
  std::shared_ptr<sim::TSimDevice> PositionOf(TRow& row);

  sim::TScenarioRun& fRun;
  HWND fWindow = nullptr;
  HWND fEmpty = nullptr;  // the note shown for a scenario without devices
  HFONT fFont = nullptr;
  std::vector<TRow> fRows;
};

}  // namespace tirlo
