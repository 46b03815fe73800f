#pragma once
// tirlo-fwupd.exe: the updater window. Parses the command line, chooses,
// for --simulate, the simulated machine, then runs the window until it is
// closed. Messages about the command line go to the console the program
// was started from, or into a message box when there is none.
namespace tirlo {

// The program's exit status. `argv` in UTF-8. Main thread.
int RunWin32Program(int argc, char** argv);

}  // namespace tirlo
