#pragma once
// What a target on the RS-485 network says about itself: the answer to the
// info command that every target answers, and the connect counts the
// controller keeps per serial number.
#include <cstdint>
#include <span>

#include "common/serial_number.h"

namespace tirlo {

// bTarget: what runs in the target.
inline constexpr uint8_t kTargetApplication = 1;
inline constexpr uint8_t kTargetBootloader = 2;
inline constexpr uint8_t kTargetInvalid = 255;

// The 17-byte answer to the info command (little-endian words on the wire).
struct TTargetInfoBlock {
  static constexpr size_t kSize = 17;

  uint8_t bIndex = 0;  // the bus index the target answers at
  uint8_t bTarget = 0;
  uint16_t wProductId = 0;
  uint16_t wFWVersion = 0;  // 0xFFFF: no valid firmware
  uint16_t wHWVersion = 0;
  TSerialNum SerialNum;
  uint8_t bLocked = 0;  // nonzero: the user access lock is closed
};

// Reads an info block from an answer; false (TIB unchanged) unless the
// answer is exactly 17 bytes.
bool ReadTargetInfoBlock(std::span<const uint8_t> answer, TTargetInfoBlock& TIB);

// How often the controller created an object for one serial number.
struct TTargetsHistoryItem {
  TSerialNum Serial;
  int32_t ConnectedAsStub = 0;
  int32_t ConnectedAsTarget = 0;
  int32_t TotalConnects = 0;
};

}  // namespace tirlo
