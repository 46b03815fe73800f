#pragma once
// How fwtool shows images and sets: text lines for people, JSON for scripts.
#include <nlohmann/json.hpp>
#include <string>

#include "firmware/tirlo_usb_firmware.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo::fwtool {

nlohmann::ordered_json ImageJson(const TTirloUsbFirmware& fw);
nlohmann::ordered_json SetJson(const TTirloUsbFirmwareCollection& set);

// One line per image: index, name, ids, processor, validity.
std::string ImageLine(int index, const TTirloUsbFirmware& fw);
// Every field of one image, one per line.
std::string ImageDetails(const TTirloUsbFirmware& fw);

}  // namespace tirlo::fwtool
