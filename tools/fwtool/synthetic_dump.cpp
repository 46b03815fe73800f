/*
 * Builds a memory image from an identity and a seed. Pseudo-random bytes fill the code area first
 * and the identity record is then laid over them, so that order must stay; the identity words
 * follow.
 */
#include "synthetic_dump.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace tirlo::fwtool {

std::unique_ptr<TMSP430Memory> MakeSyntheticDump(const TSyntheticIdentity& id, uint32_t seed) {
  auto dump = std::make_unique<TMSP430Memory>();
  dump->Reserved.fill(0x00);
  dump->Info.Segment1.fill(0xFF);  // erased flash
  dump->Info.Segment2.fill(0xFF);
  dump->Stub.fill(0xFF);
  // mt19937's output is fixed by the C++ standard, so dumps are the same everywhere.
  std::mt19937 rng(seed);
  // One draw per byte, keeping the top 8 bits: 0x12345678 gives 0x12. Another number of draws
  // would change the dumps of every seed.
  for (auto& b : dump->Main.Code) b = static_cast<uint8_t>(rng() >> 24);
  const std::string record =
      fmt::format("@FWID@P{:04X}&H{:04X}&F{:04X}&C{}", id.ProductId, id.VersionHW, id.VersionFW,
                  id.CPUStr.substr(0, 16));
  // The extra byte is the terminating zero. With CPUStr cut to 16 characters the record takes at
  // most 41 + 1 bytes.
  std::memcpy(&dump->Main.Code[kFirmwareIdOffset], record.c_str(), record.size() + 1);
  dump->Main.wSecurityLevel = 0x0000;
  dump->Main.wFirmwareVersion = id.VersionFW;
  dump->Main.wFirmwareHwId = id.ProductId;
  dump->Main.wFirmwarePresenseFlag = 0x5AA5;
  dump->Main.aImito = {0xFFFFFFFF, 0xFFFFFFFF};
  return dump;
}

}  // namespace tirlo::fwtool
