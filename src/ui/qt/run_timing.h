#pragma once
// Measurements of a run, written to the standard error stream for the
// measuring script (--timing): when the window was first painted, and the
// CPU time the whole process used during an update against the wall time it
// took.
#include <QObject>

#include <chrono>
#include <ostream>
#include <string_view>

namespace tirlo {

class TRunTiming : public QObject {
 public:
  // `started`: when main() began.
  TRunTiming(std::ostream& out, std::chrono::steady_clock::time_point started);

  // Reports the first paint of `window`.
  void WatchWindow(QObject& window);
  // Follows the updater's log: the update runs from "Entering programming
  // mode..." (or a bootloader's arrival) to its success or failure line.
  void LineLogged(std::string_view line);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TMark {
    std::chrono::steady_clock::time_point Wall;
    std::chrono::microseconds Cpu;        // the whole process
    std::chrono::microseconds ThreadCpu;  // the GUI thread alone
  };
  static TMark Now();
  void Report(std::string_view what, const TMark& from, const TMark& to);

  std::ostream& fOut;
  std::chrono::steady_clock::time_point fStarted;
  bool fShown = false;
  bool fUpdating = false;
  TMark fUpdateStart{};
  TMark fWriteStart{};
};

}  // namespace tirlo
