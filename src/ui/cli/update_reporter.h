#pragma once
// What `update --all` tells while it runs, from every worker: one line per
// object as its update starts and as it ends, and on a terminal one status
// line below them with a progress bar per running update. Any thread.
#include <iosfwd>
#include <map>
#include <mutex>

#include "ui/cli/update_plan.h"

namespace tirlo {

class TUpdateReporter {
 public:
  TUpdateReporter(std::ostream& out, bool terminal);

  void Started(const TPlanObject& object);
  void Ended(const TPlanObject& object);
  // The share of the object's blocks written, 0-100.
  void Progress(const TPlanObject& object, int percent);
  // Clears the status line before the program writes on.
  void Close();

 private:
  void ClearBars();
  void DrawBars();

  std::mutex fMutex;
  std::ostream& fOut;
  bool fTerminal;
  std::map<const TPlanObject*, int> fBars;  // running updates and their percentage
  bool fBarsDrawn = false;
};

}  // namespace tirlo
