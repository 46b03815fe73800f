#pragma once
// What an image's identity implies: the device interface class of a product,
// the image name of a product and hardware version, and processor numbers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/guid.h"

namespace tirlo {

// USB product ids of the family (a bootloader reports its device's).
inline constexpr uint16_t kProductTargetController = 0x0002;
inline constexpr uint16_t kProductTrigger = 0x0005;
inline constexpr uint16_t kProductPulse = 0x000A;
inline constexpr uint16_t kProductNetworkController = 0x000E;
inline constexpr uint16_t kProductWind = 0x0010;
inline constexpr uint16_t kProductPulsePolar = 0x0013;
inline constexpr uint16_t kProductRmth = 0x0017;
inline constexpr uint16_t kProductSensor = 0x0020;
inline constexpr uint16_t kProductNetworkController2 = 0x0022;
inline constexpr uint16_t kProductSensorLX02 = 0x0023;
inline constexpr uint16_t kProductIgnoredFamily = 0x0030;
inline constexpr uint16_t kProductWirelessSensor = 0x1F01;
inline constexpr uint16_t kProduct2017 = 0x2017;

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
