#pragma once
// "Simulated devices" with the system's own controls: a small tool window
// beside the updater in a simulated run, a grid with a row of the panel's
// (ui/common) per scenario device: its name, its state and its buttons,
// kept up to date with the bus. Main thread.
#include "ui/win32/windows_api.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ui/common/sim_devices_panel.h"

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
  void AddTargetControls(TRow& row, size_t index, int id);
  void LayOut();
  void Command(int id, int code);
  uint8_t ChosenIndex(const TRow& row) const;

  TSimDevicesPanel fPanel;
  HWND fWindow = nullptr;
  HWND fEmpty = nullptr;  // the note shown for a scenario without devices
  HFONT fFont = nullptr;
  std::vector<TRow> fRows;
};

}  // namespace tirlo
