// The console on POSIX systems: isatty and the termios echo flag.
#include "ui/cli/console.h"

#include <termios.h>
#include <unistd.h>

namespace tirlo {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

struct TEchoOff::TSaved {
  termios Mode{};
};

TEchoOff::TEchoOff() {
  auto saved = std::make_unique<TSaved>();
  if (tcgetattr(STDIN_FILENO, &saved->Mode) != 0) return;
  termios hidden = saved->Mode;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  fSaved = std::move(saved);
}

TEchoOff::~TEchoOff() {
  if (fSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &fSaved->Mode);
}

}  // namespace tirlo
