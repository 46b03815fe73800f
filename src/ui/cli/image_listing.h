#pragma once
// The images of the embedded firmware set, in set order.
#include <string>

#include <nlohmann/json.hpp>

#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo {

nlohmann::json ImagesJson(const TTirloUsbFirmwareCollection& images);
std::string ImagesText(const TTirloUsbFirmwareCollection& images);

}  // namespace tirlo
