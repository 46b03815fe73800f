#pragma once
// The updater's window with the system's own controls: the log list, the
// progress bar and the Update button, at fixed sizes in a window that
// cannot be resized. It only shows what the updater logic (TForm1) tells its
// view; a click on the button and the window message 0x0401 are handed on
// through OnUpdateClick, closing the window through OnClose. In a simulated
// run it keeps the "Simulated devices" window beside it. Its messages come
// through the thread's message loop (the seam's loop on Windows). Main
// thread.
#include "ui/win32/windows_api.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/window_program.h"

namespace tirlo {

class TSimDevicesWindow;

class TUpdaterWindow : public TProgramWindow {
 public:
  // The design's sizes, in pixels at 96 dots per inch; other resolutions
  // scale them.
  static constexpr int kBorder = 16;
  static constexpr int kListWidth = 640;
  static constexpr int kListHeight = 320;
  static constexpr int kBarHeight = 17;
  static constexpr int kButtonWidth = 121;
  static constexpr int kButtonHeight = 25;
  static constexpr int kFontPoints = 8;
  static constexpr const wchar_t* kClassName = L"TirloFwUpdWindow";

  // Creates the window hidden.
  TUpdaterWindow();
  ~TUpdaterWindow() override;
  TUpdaterWindow(const TUpdaterWindow&) = delete;
  TUpdaterWindow& operator=(const TUpdaterWindow&) = delete;

  // TProgramWindow
  void ShowCentered() override;
  void ShowSimDevices(sim::TScenarioRun& run) override;
  // The "Simulated devices" window once shown, else null.
  TSimDevicesWindow* SimDevices() const { return fSimDevices.get(); }

  HWND Handle() const { return fWindow; }
  HWND ListBox1() const { return fListBox1; }
  HWND ProgressBar1() const { return fProgressBar1; }
  HWND BtnUpdate() const { return fBtnUpdate; }
  bool Busy() const { return fBusy; }

  // TUpdaterView
  void AddLogLine(std::string_view line) override;
  void ClearLog() override;
  void Repaint() override;
  void KeepAlive() override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void SetUpdateCaption(std::string_view caption) override;
  void SetUpdateEnabled(bool enabled) override;
  void SetWindowEnabled(bool enabled) override;
  void SetBusyCursor(bool busy) override;
  void ShowError(std::string_view text) override;
  std::optional<std::string> AskSecret(std::string_view title, std::string_view prompt) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void SetFont(int dpi);
  void LayOut(int dpi);
  void CenterOnScreen();
  HWND Owner() const;
  // Tab and Shift+Tab between the controls. The thread's loop is the seam's,
  // which knows no dialog navigation; the system's own (IsDialogMessage)
  // would also send the window DM_SETDEFID, which is 0x0401.
  static LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam);
  bool TabKey(const MSG& msg);

  HWND fWindow = nullptr;
  HWND fListBox1 = nullptr;
  HWND fProgressBar1 = nullptr;
  HWND fBtnUpdate = nullptr;
  HFONT fFont = nullptr;
  HWND fFocus = nullptr;  // the control that had the focus when the window was left
  HHOOK fHook = nullptr;
  bool fBusy = false;
  std::chrono::steady_clock::time_point fAnswered{};  // the window system, last
  std::unique_ptr<TSimDevicesWindow> fSimDevices;
};

}  // namespace tirlo
