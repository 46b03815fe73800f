#pragma once
// Where devices are found by their USB ids (Linux), which device interface
// class each product of the family stands for.
#include <vector>

#include "app/app_settings.h"
#include "platform/platform.h"

namespace tirlo {

std::vector<TUsbClassMapping> NativeDeviceClasses(const TAppSettings& settings);

}  // namespace tirlo
