/*
 * Builds the header of a vendor control request and cuts a received block into typed packets for
 * two handlers. The functions are independent and keep no state between calls.
 */
#include "usb/vendor_driver.h"

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace tirlo {

TDriverRequestHeader MakeDriverRequestHeader(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                             uint16_t outLength) {
  TDriverRequestHeader header{};
  TByteWriter writer(header);
  writer.WriteByte(bRequest);
  writer.WriteByte(0);
  writer.WriteWord(wValue);
  writer.WriteWord(wIndex);
  writer.WriteWord(outLength);
  return header;
}

std::size_t SplitDriverStream(std::span<const uint8_t> block, const TDriverPacketHandler& onData,
                              const TDriverPacketHandler& onEvent) {
  std::size_t delivered = 0;
  std::size_t pos = 0;
  while (pos < block.size()) {
    if (block.size() - pos < kDriverPacketHeaderSize) break;
    TByteReader header(block.subspan(pos, kDriverPacketHeaderSize));
    uint8_t type = 0;
    uint32_t length = 0;
    header.ReadByte(type);
    header.ReadLong(length);
    const std::size_t start = pos + kDriverPacketHeaderSize;
    // Comparing with the bytes left avoids adding an unchecked 32-bit length to start. In a
    // 12-byte block whose first packet has length 3, that packet takes 8 bytes; the 4 left are
    // less than a header, so the walk ends with 1 delivered.
    if (length > block.size() - start) break;
    const auto payload = block.subspan(start, length);
    if (type == kDriverPacketData) {
      if (onData) onData(payload);
    } else if (type == kDriverPacketEvent) {
      if (onEvent) onEvent(payload);
    } else {
      break;
    }
    // A packet of a known type counts even when its handler is empty.
    ++delivered;
    pos = start + length;
  }
  return delivered;
}

}  // namespace tirlo
