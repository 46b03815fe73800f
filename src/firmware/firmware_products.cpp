#include "firmware/firmware_products.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace tirlo {
namespace {

struct TProductClass {
  uint16_t ProductId;
  const char* Guid;
};

constexpr std::array<TProductClass, 13> kProductClasses{{
    {0x0002, "14EA0900-B960-11D7-AAEC-0090F5067976"},  // USB target controller
    {0x0005, "22208D80-EAC3-11D7-AAEC-0090F5067976"},  // trigger
    {0x000A, "448A342C-4663-4C50-AB76-24A45DA27C03"},  // pulse device
    {0x0013, "448A342C-4663-4C50-AB76-24A45DA27C03"},
    {0x000E, "8E42B302-E8EA-4AFC-994F-45F9C4F4C718"},  // RS-485 target network controller
    {0x0022, "8E42B302-E8EA-4AFC-994F-45F9C4F4C718"},
    {0x0010, "16E585C9-95BE-42CB-9753-AF6574759CA5"},
    {0x0017, "2F60BE07-4F40-4A1A-A03E-2DDD80D0A40A"},
    {0x0020, "7D318304-5D35-11D2-9420-00105A075F6B"},  // optical sensor
    {0x0023, "7D318304-5D35-11D2-9420-00105A075F6B"},
    {0x0030, "F5A12869-DDF8-41F2-9021-9B56BFB4A79C"},
    {0x1F01, "6DD29847-8B42-4AB4-AB06-4B9BF751334C"},
    {0x2017, "BA3DAAB5-94A2-48FA-8D4A-3873BA1FAD65"},
}};

// One row of the name table; versionHW 0 stands for any hardware version.
struct TNameRule {
  uint16_t ProductId;
  uint16_t VersionHW;
  const char* Name;
};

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
    if (c.ProductId == productId) return GuidFromText(c.Guid);
  return {};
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
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) return 0;
  std::string_view rest = name.substr(kPrefix.size());
  unsigned value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || value > 0xFFFF)
    return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace tirlo
