/*
 * Finds positions in a recorded request list. Phases are matched in order, each search starting
 * just past the previous match, while sweep positions are thinned by stride and then split by
 * shard. FindCommandPhases runs the phase scan over what TargetCommands returns, a list reduced to
 * one target whose positions still count the requests to all targets. The remaining functions read
 * a sweep selection from the environment and build the text of test names.
 */
#include "e2e/support/fault_phases.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace tirlo::test {

std::vector<uint32_t> FindPhases(const std::vector<sim::TSimDevice::TRecord>& received,
                                 std::span<const TPhase> phases) {
  std::vector<uint32_t> indices;
  size_t from = 0;
  for (const TPhase& phase : phases) {
    std::optional<size_t> at;
    for (size_t i = from; i < received.size(); ++i) {
      if (received[i].Setup.Request != phase.Request) {
        // A Last phase ends with the first unbroken run of its request, not with its final
        // occurrence in the recording: for requests A B B C B, a Last phase B gives index 2, not
        // 4.
        if (at && phase.Last) break;
        continue;
      }
      at = i;
      if (!phase.Last) break;
    }
    // One missing phase discards those already found, so a caller never gets a list shorter than
    // its phases.
    if (!at) return {};
    indices.push_back(static_cast<uint32_t>(*at));
    from = *at + 1;
  }
  return indices;
}

std::vector<TTargetCommand> TargetCommands(const std::vector<sim::TSimDevice::TRecord>& received, uint16_t index) {
  constexpr uint8_t kTargetCommand = 0xF0;
  std::vector<TTargetCommand> commands;
  std::map<uint8_t, uint32_t> seen;
  uint32_t requests = 0;
  for (const auto& r : received) {
    if (r.Setup.Request != kTargetCommand) continue;
    // The count starts at 0 and covers this index only, while `requests` advances for every 0xF0
    // request. With byte 0x10 sent to indices 3, 4, 3, index 3 gets {0, 0x10, 0} and {2, 0x10, 1}.
    if (r.Setup.Index == index && !r.Data.empty()) commands.push_back({requests, r.Data[0], seen[r.Data[0]]++});
    ++requests;
  }
  return commands;
}

std::vector<TCommandPhase> FindCommandPhases(const std::vector<sim::TSimDevice::TRecord>& received, uint16_t index,
                                             std::span<const TPhase> phases) {
  std::vector<TTargetCommand> commands = TargetCommands(received, index);
  std::vector<TCommandPhase> found;
  size_t from = 0;
  for (const TPhase& phase : phases) {
    std::optional<size_t> at;
    for (size_t i = from; i < commands.size(); ++i) {
      if (commands[i].Byte != phase.Request) {
        if (at && phase.Last) break;
        continue;
      }
      at = i;
      if (!phase.Last) break;
    }
    if (!at) return {};
    // `at` is a place in the filtered list, so the position among all 0xF0 requests has to come
    // from the command itself.
    found.push_back({commands[*at].Request, commands[*at].SameBefore});
    from = *at + 1;
  }
  return found;
}

std::vector<uint32_t> TSweepSelection::Positions(const std::vector<uint8_t>& codes) const {
  std::vector<uint32_t> taken;
  for (size_t start = 0; start < codes.size();) {
    size_t end = start;
    while (end < codes.size() && codes[end] == codes[start]) ++end;
    for (size_t i = start; i < end; ++i) {
      size_t offset = i - start;
      // A run of 10 with Stride 4 yields offsets 0, 1, 4, 8 and 9; runs of up to four are taken
      // whole. Stride must not be 0, as it is a divisor here.
      if (offset < 2 || end - i <= 2 || offset % Stride == 0) taken.push_back(static_cast<uint32_t>(i));
    }
    start = end;
  }
  return Share(taken);
}

std::vector<uint32_t> TSweepSelection::Share(const std::vector<uint32_t>& all) const {
  std::vector<uint32_t> share;
  // Shards must be at least 1 or the loop cannot advance. Shard 1 of 3 over seven positions takes
  // elements 1 and 4; the shares of all shards together cover each position once.
  for (size_t k = Shard; k < all.size(); k += Shards) share.push_back(all[k]);
  return share;
}

std::optional<TSweepSelection> LongSweepSelection() {
  // Only the presence of the variable counts, so even an empty value turns the long sweep on.
  if (!std::getenv("TIRLO_SWEEP_EVERY_REQUEST")) return std::nullopt;
  TSweepSelection selection;
  // Text that is not a number reads as 0 and is raised to 1, which takes every position.
  if (const char* stride = std::getenv("TIRLO_SWEEP_STRIDE")) selection.Stride = std::max(1, std::atoi(stride));
  if (const char* shard = std::getenv("TIRLO_SWEEP_SHARD")) {
    unsigned index = 0, count = 1;
    // "1/3" is accepted; "3/3" or malformed text leaves the defaults, so this process runs the
    // whole sweep.
    if (std::sscanf(shard, "%u/%u", &index, &count) == 2 && count > 0 && index < count) {
      selection.Shard = index;
      selection.Shards = count;
    }
  }
  return selection;
}

const char* FaultKindName(sim::TTargetFault::TKind kind) {
  switch (kind) {
    case sim::TTargetFault::TKind::NoAnswer: return "NoAnswer";
    // Differs from the "Short" of the TFault overload, so the two kinds stay apart in test names.
    case sim::TTargetFault::TKind::Short: return "ShortAnswer";
    case sim::TTargetFault::TKind::ZeroResult: return "ZeroResult";
  }
  return "?";
}

std::string SweepCaseName(sim::TBinding binding, std::string_view kind, std::string_view phase) {
  std::string name = std::string(binding == sim::TBinding::WinUsb ? "WinUsb_" : "Driver_") + std::string(kind) + "_";
  // The cast matters because isalnum is undefined for negative char values.
  for (char c : phase) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

const char* FaultKindName(sim::TFault::TKind kind) {
  switch (kind) {
    case sim::TFault::TKind::Fail: return "Fail";
    case sim::TFault::TKind::Short: return "Short";
    case sim::TFault::TKind::Unplug: return "Unplug";
  }
  return "?";
}

}  // namespace tirlo::test
