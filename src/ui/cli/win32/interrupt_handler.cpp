// Ctrl-C, Ctrl-Break and closing the console set the interrupt flag.
#include <windows.h>

#include "ui/cli/interrupt_signal.h"

namespace tirlo {
namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      SetInterruptRequested(true);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace tirlo
