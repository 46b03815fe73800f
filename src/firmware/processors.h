#pragma once
// The MSP430 processors images are made for.
#include <cstdint>
#include <string_view>

namespace tirlo {

// True for the MSP430 processor numbers images are made for (147, 2617, ...).
bool IsKnownProcessor(uint16_t cpu);

// The number after "MSP430F" (any letter case) in a processor name; 0 when the
// name has another prefix or the rest is not a decimal number.
uint16_t ProcessorNumberFromName(std::string_view name);

}  // namespace tirlo
