#include "ui/cli/interrupt_signal.h"

#include <csignal>

namespace tirlo {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterruptSignal(int) { gInterrupted = 1; }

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

bool InterruptRequested() { return gInterrupted != 0; }

void SetInterruptRequested(bool requested) { gInterrupted = requested ? 1 : 0; }

}  // namespace tirlo
