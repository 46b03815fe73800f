#pragma once
// The Windows implementations of the seam. Only platform.cpp creates them; the
// rest of the program reaches them through Messages(), Devices() and
// Environment().
#include <memory>

#include "platform/environment.h"
#include "platform/message_loop.h"
#include "platform/platform.h"

namespace tirlo {

// Hidden message-only windows of a registered class, served by the thread's
// own message queue; Run and ProcessMessages translate and dispatch every
// message of the thread, so native controls are served by the same loop.
std::unique_ptr<TMessageLoop> CreateWin32MessageLoop();

// SetupDi enumeration, device notifications, device files opened for
// overlapped I/O and WinUSB bound at run time from the system folder.
std::unique_ptr<TDeviceSystem> CreateWin32DeviceSystem();

// The shell's local application-data folder, GetTickCount,
// OutputDebugString and the release reported by RtlGetVersion.
std::unique_ptr<TEnvironment> CreateWin32Environment();

}  // namespace tirlo
