#pragma once
// Measurements of a run, written to the standard error stream for the
// measuring script (--timing): when the window was first painted, and the
// CPU time the whole process used during an update against the wall time it
// took.
#include <QObject>

#include <chrono>
#include <ostream>

#include "app/updater_events.h"

namespace tirlo {

class TRunTiming : public QObject, public TUpdaterEvents {
 public:
  // `started`: when main() began.
  TRunTiming(std::ostream& out, std::chrono::steady_clock::time_point started);

  // Reports the first paint of `window`.
  void WatchWindow(QObject& window);
  // Follows the updater's steps: the update runs from the switch to the
  // bootloader (or a bootloader's arrival) until it has finished, the flash
  // is written between the erased and the written step.
  void StepReached(const TSerialNum& serial, int step) override;
  void Finished(const TUpdateResult& result) override;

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
