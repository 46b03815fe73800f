/*
 * Answers questions about a product or processor from three constant tables, searched from the
 * top. One table links product ids to interface classes and marks the USB applications, one maps a
 * product and hardware version to an image name, and one lists the accepted processor numbers. A
 * lookup that finds nothing gives an empty value, zero or false instead of an error, so callers
 * have to test for it.
 */
#include "firmware/firmware_products.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "firmware/device_classes.h"

namespace tirlo {
namespace {

// One row per product with a device interface class of its own.
struct TProductClass {
  uint16_t ProductId;
  // A reference, not a copy: the object bound here must live as long as the table, as the
  // namespace-level constants do.
  const TGUID& Class;
  bool UsbApplication;  // a USB device running its application firmware
};

// A class may serve several products, but each product id has one row, since DeviceGUIDForProduct
// stops at the first match. Thus a class cannot be turned back into a single product.
const TProductClass kProductClasses[] = {
    {kProductTargetController, kTargetControllerClass, true},
    {kProductTrigger, kTriggerClass, true},
    {kProductPulse, kPulseClass, true},
    {kProductPulsePolar, kPulseClass, true},
    {kProductNetworkController, kNetworkControllerClass, true},
    {kProductNetworkController2, kNetworkControllerClass, true},
    {kProductWind, kWindClass, false},
    {kProductRmth, kRmthClass, false},
    {kProductSensor, kSensorClass, true},
    {kProductSensorLX02, kSensorClass, true},
    {kProductIgnoredFamily, kIgnoredFamilyClass, true},
    {kProductWirelessSensor, kWirelessSensorClass, false},
    {kProduct2017, kProduct2017Class, false},
};

// One row of the name table; versionHW 0 stands for any hardware version.
struct TNameRule {
  uint16_t ProductId;
  uint16_t VersionHW;
  const char* Name;
};

// The first matching row wins, so a row with version 0 would hide later rows of the same product.
// Products listed by version have no fallback: 0x000C with version 3 gives T485WL_2617_FIRMWARE,
// while version 4 gives an empty name.
constexpr TNameRule kNames[] = {
    {0x0002, 0, "TC_FIRMWARE"},
    {0x0005, 1, "TRIGGER_02_FIRMWARE"},
    {0x0005, 2, "TRIGGER_02_FIRMWARE"},
    {0x0005, 3, "TRIGGER_03_FIRMWARE"},
    {0x0005, 4, "HKD5508_FIRMWARE"},
    {0x0006, 0, "FRAME_METAL_FIRMWARE"},
    {0x0007, 0, "FRAME_BIATHLON_FIRMWARE"},
    {0x0008, 0, "TARGET_50M_FIRMWARE"},
    {0x000A, 1, "PULSE_147_FIRMWARE"},
    {0x000A, 2, "PULSE_147_FIRMWARE"},
    {0x000B, 0, "FRAME_PLASTIC_FIRMWARE"},
    {0x000C, 1, "TARGET485_FIRMWARE"},
    {0x000C, 2, "TARGET485_FIRMWARE"},
    {0x000C, 3, "T485WL_2617_FIRMWARE"},
    {0x000C, 5, "T485WL_2617_2_FIRMWARE"},
    {0x000D, 0, "FRAME_BIATHLON_NEW_FIRMARE"},
    {0x000E, 1, "NQ485_147_FIRMWARE"},
    {0x000E, 2, "NQ485_147_FIRMWARE"},
    {0x000E, 3, "NQ485_235_FIRMWARE"},
    {0x010E, 1, "NQ485_147_FIRMWARE"},
    {0x010E, 2, "NQ485_147_FIRMWARE"},
    {0x010E, 3, "NQ485_235_FIRMWARE"},
    {0x000F, 0, "BLINKER_FIRMWARE"},
    {0x0010, 0, "WIND_FIRMWARE"},
    {0x0012, 1, "BIATHLON1_FIRMWARE"},
    {0x0012, 2, "BIATHLON2_FIRMWARE"},
    {0x0012, 3, "BIATHLON3_FIRMWARE"},
    {0x0012, 4, "BIATHLON4_FIRMWARE"},
    {0x0013, 3, "PULSE_POLAR_235_FIRMWARE"},
    {0x0014, 0, "RF_FIRMWARE"},
    {0x0017, 0, "RMTH_FIRMWARE"},
    {0x0020, 1, "SENSOR_147_FIRMWARE"},
    {0x0020, 2, "SENSOR_147_FIRMWARE"},
    {0x0020, 3, "SENSOR_235_FIRMWARE"},
    {0x0120, 1, "SENSOR_147_FIRMWARE"},
    {0x0120, 2, "SENSOR_147_FIRMWARE"},
    {0x0120, 3, "SENSOR_235_FIRMWARE"},
    {0x0022, 0, "ZM5508_FIRMWARE"},
    {0x0023, 5, "LX02_FIRMWARE"},
    {0x0030, 0, "PNXXXE_FIRMWARE"},
    {0x1F01, 1, "GZ01_FIRMWARE"},
    {0x1F01, 2, "GZ02_FIRMWARE"},
    {0x1F01, 3, "GZ02V2_FIRMWARE"},
    {0x1F01, 4, "GZ02V1_FIRMWARE"},
    {0x1F01, 5, "GZ02V3_FIRMWARE"},
};

constexpr uint16_t kKnownProcessors[] = {147, 149, 167, 169, 235, 1611, 2617, 5508, 5522, 5528, 5529};

}  // namespace

TGUID DeviceGUIDForProduct(uint16_t productId) {
  for (const auto& c : kProductClasses)
    if (c.ProductId == productId) return c.Class;
  return {};
}

std::vector<uint16_t> UsbApplicationProducts() {
  std::vector<uint16_t> products;
  for (const auto& c : kProductClasses)
    if (c.UsbApplication) products.push_back(c.ProductId);
  return products;
}

std::string FirmwareNameFor(uint16_t productId, uint16_t versionHW) {
  for (const auto& rule : kNames)
    if (rule.ProductId == productId && (rule.VersionHW == 0 || rule.VersionHW == versionHW))
      return rule.Name;
  return {};
}

bool IsKnownProcessor(uint16_t cpu) {
  return std::find(std::begin(kKnownProcessors), std::end(kKnownProcessors), cpu) !=
         std::end(kKnownProcessors);
}

uint16_t ProcessorNumberFromName(std::string_view name) {
  constexpr std::string_view kPrefix = "MSP430F";
  if (name.size() < kPrefix.size()) return 0;
  // The cast matters because toupper is undefined for negative char values. Only the name is
  // raised to upper case, so kPrefix must stay in capitals.
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) return 0;
  std::string_view rest = name.substr(kPrefix.size());
  unsigned value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
  // The digits must reach the end of the name: "msp430f2617" gives 2617, but "MSP430F2617x" stops
  // at the x and gives 0. The range test keeps 70000 from wrapping to 4464 in the cast. The 0
  // returned for failures is not a number IsKnownProcessor accepts.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || value > 0xFFFF)
    return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace tirlo
