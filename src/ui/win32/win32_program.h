#pragma once
// tirlo-fwupd.exe: the updater window. Parses the command line, chooses,
// for --simulate, the simulated machine, then runs the window until it is
// closed. Messages about the command line go to the program's standard
// streams when they lead somewhere (redirected, or the console it was
// started from), else into a message box.
namespace tirlo {

// A window program has no console: when its standard streams lead nowhere,
// they are connected to the console of the program that started it, if
// any. Call first thing in main.
void UseParentConsole();

// The program's exit status. `argv` in UTF-8. Main thread.
int RunWin32Program(int argc, char** argv);

}  // namespace tirlo
