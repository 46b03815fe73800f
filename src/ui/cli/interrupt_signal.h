#pragma once
// Ctrl-C (SIGINT) and SIGTERM: the handler only sets a flag, which the
// program's message loop polls.
namespace tirlo {

void InstallInterruptHandler();
bool InterruptRequested();
// Sets or clears the flag as the handler would (tests).
void SetInterruptRequested(bool requested);

}  // namespace tirlo
