#pragma once
// The updater's window: the log list, the progress bar and the Update
// button, at fixed sizes in a window that cannot be resized. It only shows
// what the updater logic (TForm1) tells its view; a click on the button is
// handed on through OnUpdateClick, and closing the window through OnClose.
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/program_view.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tirlo {

class TUpdaterWindow : public QWidget, public TProgramView {
 public:
  static constexpr int kBorder = 16;
  static constexpr int kListWidth = 640;
  static constexpr int kListHeight = 320;
  static constexpr int kButtonWidth = 121;
  static constexpr int kButtonHeight = 25;

  TUpdaterWindow();
  ~TUpdaterWindow() override;

  // Places the window in the middle of its screen.
  void CenterOnScreen();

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

  std::function<void()> OnUpdateClick;
  // The user closes the window; the program ends.
  std::function<void()> OnClose;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void LayOut();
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
};

}  // namespace tirlo
