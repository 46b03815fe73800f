#pragma once
// Phases of an update found in the requests a clean run sent, so that a
// fault can be injected at each of them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine.h"
#include "sim/models/network_target.h"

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

// The phases of a network target update, found among the target commands
// the controller carried (requests 0xF0, the command byte first): here
// TPhase::Request is the command byte, and only commands to bus index
// `index` count.
struct TCommandPhase {
  uint32_t Request = 0;     // the position among all 0xF0 requests
  uint32_t SameBefore = 0;  // commands with the same byte the target received before it
};
std::vector<TCommandPhase> FindCommandPhases(const std::vector<sim::TSimDevice::TRecord>& received, uint16_t index,
                                             std::span<const TPhase> phases);

// Every command the controller carried to bus index `index`, in order.
struct TTargetCommand {
  uint32_t Request = 0;     // the position among all 0xF0 requests
  uint8_t Byte = 0;         // the command byte
  uint32_t SameBefore = 0;  // commands with the same byte the target received before it
};
std::vector<TTargetCommand> TargetCommands(const std::vector<sim::TSimDevice::TRecord>& received, uint16_t index);

// Which request positions the long sweeps (scripts/fault-sweep.sh) take in
// this process. Inside a run of like requests (the blocks of an image) they
// take its first two, its last two and every `Stride`-th; every other
// position always. Of those, this process takes the share `Shard` of
// `Shards`, so that several processes split one sweep.
struct TSweepSelection {
  uint32_t Stride = 1;
  uint32_t Shard = 0;
  uint32_t Shards = 1;
  // `codes`: the request (or command) code at each position.
  std::vector<uint32_t> Positions(const std::vector<uint8_t>& codes) const;
  // This process's share of `all`.
  std::vector<uint32_t> Share(const std::vector<uint32_t>& all) const;
};
std::optional<TSweepSelection> LongSweepSelection();

const char* FaultKindName(sim::TFault::TKind kind);
// A test name for a sweep case: the transport, the fault kind and the
// phase's name with everything but letters and digits as '_'.
std::string SweepCaseName(sim::TBinding binding, std::string_view kind, std::string_view phase);
const char* FaultKindName(sim::TTargetFault::TKind kind);

}  // namespace tirlo::test
