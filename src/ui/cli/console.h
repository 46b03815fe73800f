#pragma once
// The process's own console: whether its standard streams are a terminal,
// and the input's echo turned off while a secret is typed. Implemented once
// per system (posix/, win32/console.cpp).
#include <memory>

namespace tirlo {

bool StdinIsTerminal();
bool StderrIsTerminal();

// Turns the echo of the standard input off for its life, when that is a
// terminal; otherwise does nothing.
class TEchoOff {
 public:
  TEchoOff();
  ~TEchoOff();
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  struct TSaved;  // the terminal's mode before
  std::unique_ptr<TSaved> fSaved;
};

}  // namespace tirlo
