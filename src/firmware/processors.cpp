/*
 * Checks processor numbers against a fixed list and reads them out of names; the two are
 * independent, so a parsed number may still be unknown.
 */
#include "firmware/processors.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tirlo {
namespace {

constexpr uint16_t kKnownProcessors[] = {147, 149, 167, 169, 235, 1611, 2617, 5508, 5522, 5528, 5529};

}  // namespace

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
  // "MSP430F2617" gives 2617; "MSP430F2617T" stops before the T and gives 0, and so does 70000,
  // which fits value but not 16 bits.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || value > 0xFFFF)
    return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace tirlo
