#pragma once
// tirlo-fwupd-cli: the updater in a terminal and its commands for scripts
// (docs/cli.md). The program's main() only gathers its streams and calls
// RunCli.
#include <iosfwd>
#include <string>
#include <vector>

namespace tirlo {

struct TCliIo {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  bool InIsTerminal = false;
  bool ErrIsTerminal = false;
  bool HideInput = false;  // In is the process's terminal: secrets are read with echo off
};

// Runs one command line (without the program name); the exit status
// (ui/common/exit_codes.h).
int RunCli(const std::vector<std::string>& args, TCliIo io);

}  // namespace tirlo
