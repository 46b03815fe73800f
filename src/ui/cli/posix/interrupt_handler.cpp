// SIGINT and SIGTERM set the interrupt flag.
#include <signal.h>

#include "ui/cli/interrupt_signal.h"

namespace tirlo {
namespace {

extern "C" void OnInterruptSignal(int) { SetInterruptRequested(true); }

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a prompt waiting for input returns at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tirlo
