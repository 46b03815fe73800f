#include "usb/vendor_driver.h"

namespace tirlo {

TDriverRequestHeader MakeDriverRequestHeader(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                             uint16_t outLength) {
  return {bRequest,
          0,
          static_cast<uint8_t>(wValue),
          static_cast<uint8_t>(wValue >> 8),
          static_cast<uint8_t>(wIndex),
          static_cast<uint8_t>(wIndex >> 8),
          static_cast<uint8_t>(outLength),
          static_cast<uint8_t>(outLength >> 8)};
}

namespace {

uint32_t ReadLength(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::size_t SplitDriverStream(std::span<const uint8_t> block, const TDriverPacketHandler& onData,
                              const TDriverPacketHandler& onEvent) {
  std::size_t delivered = 0;
  std::size_t pos = 0;
  while (pos < block.size()) {
    if (block.size() - pos < kDriverPacketHeaderSize) break;
    const uint8_t type = block[pos];
    const uint32_t length = ReadLength(block.subspan(pos + 1, 4));
    const std::size_t start = pos + kDriverPacketHeaderSize;
    if (length > block.size() - start) break;
    const auto payload = block.subspan(start, length);
    if (type == kDriverPacketData) {
      if (onData) onData(payload);
    } else if (type == kDriverPacketEvent) {
      if (onEvent) onEvent(payload);
    } else {
      break;
    }
    ++delivered;
    pos = start + length;
  }
  return delivered;
}

}  // namespace tirlo
