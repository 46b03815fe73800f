#pragma once
// The Linux implementations of the seam. Only platform.cpp creates them; the
// rest of the program reaches them through Devices() and Environment().
#include <memory>
#include <span>

#include "platform/environment.h"
#include "platform/platform.h"

namespace tirlo {

// libusb-1.0 behind the WinUSB-shaped calls, for the devices of `classes`.
// Null when libusb cannot start.
std::unique_ptr<TDeviceSystem> CreateLibUsbDeviceSystem(std::span<const TUsbClassMapping> classes);

// The XDG data folder, the monotonic clock, stderr for debug output.
std::unique_ptr<TEnvironment> CreateLinuxEnvironment();

}  // namespace tirlo
