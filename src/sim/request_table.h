#pragma once
// A device firmware's table of vendor requests: for each request code the
// direction and length of its data stage, whether wIndex carries an
// argument and, where the table says, whether wValue does. A device stalls
// a request that does not fit its row, as the real firmware does: a read
// sent as a write, data sent to a request that takes none, a write of
// another length, a wIndex or wValue that should be 0 and is not, or a code
// the firmware does not know.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/winusb.h"

namespace tirlo::sim {

enum class TDataStage : uint8_t {
  None,  // no data stage, host to device
  In,    // device to host
  Out,   // host to device, with data
};

// What wValue carries.
enum class TValueUse : uint8_t {
  Unchecked,  // the table does not say; any value is taken
  Zero,       // nothing: it must be 0
  Argument,   // an argument the firmware reads
};

struct TRequestRule {
  uint8_t Request = 0;
  TDataStage Stage = TDataStage::None;
  // Out: the data lengths the device takes. In: the most it answers (a
  // host may ask for more or fewer bytes; the answer is cut to what it asks).
  uint16_t MinLength = 0;
  uint16_t MaxLength = 0;
  bool IndexArgument = false;  // otherwise wIndex must be 0
  TValueUse Value = TValueUse::Unchecked;

  // The same row with wValue an argument the firmware reads.
  constexpr TRequestRule ValueArgument() const {
    TRequestRule rule = *this;
    rule.Value = TValueUse::Argument;
    return rule;
  }
};

// Rows of a table.
constexpr TRequestRule PlainRequest(uint8_t request, bool indexArgument = false) {
  return {request, TDataStage::None, 0, 0, indexArgument, TValueUse::Unchecked};
}
constexpr TRequestRule ReadRequest(uint8_t request, uint16_t length) {
  return {request, TDataStage::In, length, length, false, TValueUse::Unchecked};
}
constexpr TRequestRule WriteRequest(uint8_t request, uint16_t minLength, uint16_t maxLength) {
  return {request, TDataStage::Out, minLength, maxLength, false, TValueUse::Unchecked};
}
constexpr TRequestRule WriteRequest(uint8_t request, uint16_t length) { return WriteRequest(request, length, length); }

// The rows of `table`, each taking only wValue 0 unless it says wValue is
// an argument: for firmware whose requests carry nothing in wValue unless
// their row says so.
template <size_t N>
constexpr std::array<TRequestRule, N> ValueZeroUnlessArgument(const TRequestRule (&table)[N]) {
  std::array<TRequestRule, N> rows{};
  for (size_t i = 0; i < N; ++i) {
    rows[i] = table[i];
    if (rows[i].Value == TValueUse::Unchecked) rows[i].Value = TValueUse::Zero;
  }
  return rows;
}

// The row of `request` in the first table that has one.
std::optional<TRequestRule> FindRequestRule(uint8_t request, std::span<const TRequestRule> table,
                                            std::span<const TRequestRule> more = {});

// Whether `setup` is a vendor request to the device that fits `rule`. In
// the vendor driver's format a request carries no direction: one with an
// output buffer reaches the device as a read, one with data as a write, one
// with neither as a request without data stage.
bool FitsRule(const TSetupPacket& setup, const TRequestRule& rule);

}  // namespace tirlo::sim
