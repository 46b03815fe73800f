#pragma once
// Synthetic 64 KiB memory dumps for stand-in firmware: code bytes from a fixed
// seed, an identity record, and the identity words, so that the same
// arguments always give the same dump.
#include <cstdint>
#include <memory>
#include <string>

#include "firmware/firmware_records.h"

namespace tirlo::fwtool {

struct TSyntheticIdentity {
  uint16_t ProductId = 0;
  uint16_t VersionHW = 0;
  uint16_t VersionFW = 0;
  std::string CPUStr;
};

// Offset of the identity record inside the code area.
inline constexpr size_t kFirmwareIdOffset = 0x0100;

std::unique_ptr<TMSP430Memory> MakeSyntheticDump(const TSyntheticIdentity& id, uint32_t seed);

}  // namespace tirlo::fwtool
