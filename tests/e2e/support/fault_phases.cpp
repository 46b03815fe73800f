#include "e2e/support/fault_phases.h"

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
        if (at && phase.Last) break;
        continue;
      }
      at = i;
      if (!phase.Last) break;
    }
    if (!at) return {};
    indices.push_back(static_cast<uint32_t>(*at));
    from = *at + 1;
  }
  return indices;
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
