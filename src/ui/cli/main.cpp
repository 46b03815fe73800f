// tirlo-fwupd-cli: the updater in a terminal (docs/cli.md).
#include <iostream>
#include <string>
#include <vector>

#include "ui/cli/cli_program.h"
#include "ui/cli/console.h"
#include "ui/cli/interrupt_signal.h"

// Installs the interrupt handler before any work starts, then passes the arguments, without the
// program's name, and the standard streams to RunCli, whose result becomes the exit status.
int main(int argc, char** argv) {
  tirlo::InstallInterruptHandler();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool inTerminal = tirlo::StdinIsTerminal();
  return tirlo::RunCli(args, {std::cin, std::cout, std::cerr, inTerminal, tirlo::StderrIsTerminal(), inTerminal});
}
