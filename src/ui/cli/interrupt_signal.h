#pragma once
// Ctrl-C (and, on POSIX systems, SIGTERM): the system's handler only sets a
// flag, which the program's message loop polls. The handler is installed
// once per system (posix/, win32/interrupt_handler.cpp).
namespace tirlo {

void InstallInterruptHandler();
bool InterruptRequested();
// Sets or clears the flag, as the handler does (and the tests).
void SetInterruptRequested(bool requested);

}  // namespace tirlo
