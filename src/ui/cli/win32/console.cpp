// The console on Windows: console handles and the console's echo mode.
#include <windows.h>

#include "ui/cli/console.h"

namespace tirlo {
namespace {

// GetConsoleMode succeeds only on a console handle, so input or output redirected to a file or
// pipe counts as no terminal.
bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

struct TEchoOff::TSaved {
  DWORD Mode = 0;
};

TEchoOff::TEchoOff() {
  auto saved = std::make_unique<TSaved>();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // With redirected input there is no mode to change; fSaved stays null and the destructor
  // restores nothing.
  if (!GetConsoleMode(input, &saved->Mode)) return;
  SetConsoleMode(input, saved->Mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  fSaved = std::move(saved);
}

TEchoOff::~TEchoOff() {
  if (fSaved) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), fSaved->Mode);
}

}  // namespace tirlo
