/*
 * Picks the rule for a control request and decides whether a setup packet fits it; the lookup goes
 * by request number alone.
 */
#include "sim/request_table.h"

#include <algorithm>

namespace tirlo::sim {

namespace {

constexpr uint8_t kDeviceToHost = 0x80;
constexpr uint8_t kTypeAndRecipient = 0x7F;
constexpr uint8_t kVendorToDevice = 0x40;  // vendor type, device recipient

}  // namespace

std::optional<TRequestRule> FindRequestRule(uint8_t request, std::span<const TRequestRule> table,
                                            std::span<const TRequestRule> more) {
  for (auto rows : {table, more}) {
    // The first match wins, so a row in table hides one with the same request in more.
    auto it = std::ranges::find(rows, request, &TRequestRule::Request);
    if (it != rows.end()) return *it;
  }
  return std::nullopt;
}

bool FitsRule(const TSetupPacket& setup, const TRequestRule& rule) {
  // Direction is masked out here, so 0x40 and 0xC0 both pass; the stage check below tests it.
  if ((setup.RequestType & kTypeAndRecipient) != kVendorToDevice) return false;
  if (setup.Index != 0 && !rule.IndexArgument) return false;
  if (setup.Value != 0 && rule.Value == TValueUse::Zero) return false;
  bool in = (setup.RequestType & kDeviceToHost) != 0;
  switch (rule.Stage) {
    case TDataStage::None: return !in && setup.Length == 0;
    case TDataStage::In: return in && setup.Length > 0;
    case TDataStage::Out: return !in && setup.Length >= rule.MinLength && setup.Length <= rule.MaxLength;
  }
  return false;
}

}  // namespace tirlo::sim
