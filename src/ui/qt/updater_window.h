#pragma once
// The updater's window: the log list, the progress bar and the Update
// button, at fixed sizes in a window that cannot be resized. It only shows
// what the updater logic (TForm1) tells its view; a click on the button is
// handed on through OnUpdateClick, and closing the window through OnClose.
// In a simulated run it keeps the "Simulated devices" window beside it.
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/window_program.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tirlo {

class TSimDevicesWindow;

class TUpdaterWindow : public QWidget, public TProgramWindow {
 public:
  static constexpr int kBorder = 16;
  static constexpr int kListWidth = 640;
  static constexpr int kListHeight = 320;
  static constexpr int kButtonWidth = 121;
  static constexpr int kButtonHeight = 25;

  TUpdaterWindow();
  ~TUpdaterWindow() override;

  // TProgramWindow
  void ShowCentered() override;
  void ShowSimDevices(sim::TScenarioRun& run) override;
  // The "Simulated devices" window once shown, else null.
  TSimDevicesWindow* SimDevices() const { return fSimDevices.get(); }

  QListWidget* ListBox1() const { return fListBox1; }
  QProgressBar* ProgressBar1() const { return fProgressBar1; }
  QPushButton* BtnUpdate() const { return fBtnUpdate; }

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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void LayOut();
  void CenterOnScreen();
  void ShowProgress();

  QListWidget* fListBox1;
  QProgressBar* fProgressBar1;
  QPushButton* fBtnUpdate;
  bool fBusy = false;
  // The bar shows the newest position at most every kProgressIntervalMs;
  // the flashing loop sets it after every 16-byte block.
  int fProgressPending = 0;
  std::chrono::steady_clock::time_point fProgressShown{};
  QTimer* fProgressTimer;
  std::chrono::steady_clock::time_point fAnswered{};  // the window system, last
  std::unique_ptr<TSimDevicesWindow> fSimDevices;
};

}  // namespace tirlo
