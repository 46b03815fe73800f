#pragma once
// What an image's identity implies: the device interface class of a product,
// the image name of a product and hardware version, and processor numbers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/guid.h"

namespace tirlo {

// The device interface class of the product; all zero when not listed.
TGUID DeviceGUIDForProduct(uint16_t productId);

// The product ids of the USB devices of the family in application mode.
std::vector<uint16_t> UsbApplicationProducts();

// The image name for the product and hardware version; empty when not listed.
std::string FirmwareNameFor(uint16_t productId, uint16_t versionHW);

// True for the MSP430 processor numbers images are made for (147, 2617, ...).
bool IsKnownProcessor(uint16_t cpu);

// The number after "MSP430F" (any letter case) in a processor name; 0 when the
// name has another prefix or the rest is not a decimal number.
uint16_t ProcessorNumberFromName(std::string_view name);

}  // namespace tirlo
