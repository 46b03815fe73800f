#pragma once
// The run-time WinUSB binding: devices use WinUSB only where the library and
// every function the USB layer calls are present.
#include "platform/winusb.h"

namespace tirlo {

// Binds the library on the first call (the installed device system keeps the
// outcome); false when WinUSB is unavailable.
bool LoadWinUsb();

// The bound library, or null when it is unavailable.
TWinUsb* WinUsb();

}  // namespace tirlo
