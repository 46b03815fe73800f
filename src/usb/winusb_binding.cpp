/*
 * Both calls go to the installed device system; nothing is cached here.
 */
#include "usb/winusb_binding.h"

#include "platform/platform.h"

namespace tirlo {

bool LoadWinUsb() { return WinUsb() != nullptr; }

TWinUsb* WinUsb() { return Devices().LoadWinUsb(); }

}  // namespace tirlo
