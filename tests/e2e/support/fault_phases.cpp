#include "e2e/support/fault_phases.h"

#include <cctype>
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

std::vector<TCommandPhase> FindCommandPhases(const std::vector<sim::TSimDevice::TRecord>& received, uint16_t index,
                                             std::span<const TPhase> phases) {
  constexpr uint8_t kTargetCommand = 0xF0;
  struct TCommand {
    uint32_t Request;
    uint8_t Byte;
  };
  std::vector<TCommand> commands;
  uint32_t requests = 0;
  for (const auto& r : received) {
    if (r.Setup.Request != kTargetCommand) continue;
    if (r.Setup.Index == index && !r.Data.empty()) commands.push_back({requests, r.Data[0]});
    ++requests;
  }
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
    uint32_t same = 0;
    for (size_t i = 0; i < *at; ++i) same += commands[i].Byte == phase.Request;
    found.push_back({commands[*at].Request, same});
    from = *at + 1;
  }
  return found;
}

const char* FaultKindName(sim::TTargetFault::TKind kind) {
  switch (kind) {
    case sim::TTargetFault::TKind::NoAnswer: return "NoAnswer";
    case sim::TTargetFault::TKind::Short: return "ShortAnswer";
    case sim::TTargetFault::TKind::ZeroResult: return "ZeroResult";
  }
  return "?";
}

std::string SweepCaseName(sim::TBinding binding, std::string_view kind, std::string_view phase) {
  std::string name = std::string(binding == sim::TBinding::WinUsb ? "WinUsb_" : "Driver_") + std::string(kind) + "_";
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
