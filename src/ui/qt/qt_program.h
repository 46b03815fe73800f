#pragma once
// tirlo-fwupd: the updater window. Parses the command line (after Qt has
// taken its own options), chooses the message loop and, for --simulate, the
// simulated machine, then runs the window until it is closed.
#include <chrono>

namespace tirlo {

// The program's exit status. Needs the QApplication; main thread.
int RunQtProgram(int argc, char** argv, std::chrono::steady_clock::time_point started);

}  // namespace tirlo
