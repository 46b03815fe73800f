#include "ui/cli/interrupt_signal.h"

#include <csignal>

namespace tirlo {
namespace {

// Written from a signal handler: only this type is safe there.
volatile std::sig_atomic_t gInterrupted = 0;

}  // namespace

bool InterruptRequested() { return gInterrupted != 0; }

void SetInterruptRequested(bool requested) { gInterrupted = requested ? 1 : 0; }

}  // namespace tirlo
