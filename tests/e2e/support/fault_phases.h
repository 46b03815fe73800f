#pragma once
// Phases of an update found in the requests a clean run sent, so that a
// fault can be injected at each of them.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace tirlo::test {

// The request code of a phase, and which occurrence of it after the
// previous phase.
struct TPhase {
  const char* Name;
  uint8_t Request;
  bool Last = false;  // the last occurrence rather than the first
};

// The index of each phase's request among `received`; empty when a phase
// is missing.
std::vector<uint32_t> FindPhases(const std::vector<sim::TSimDevice::TRecord>& received,
                                 std::span<const TPhase> phases);

const char* FaultKindName(sim::TFault::TKind kind);

}  // namespace tirlo::test
