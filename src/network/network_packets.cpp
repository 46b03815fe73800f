/*
 * Cuts a block into packets by their length bytes and passes them to the sink by id. The sink gets
 * views into the block, so data it wants to keep must be copied.
 */
#include "network/network_packets.h"

#include <fmt/format.h>

namespace tirlo {

std::string BadPacketLine(const TBadPacket& bad) {
  if (bad.Size == 0) return "Bad packet, size == 0 !!!";
  return fmt::format("Bad packet: size={}, id={}, ABufferSize={}, offset={}", bad.Size, bad.Id, bad.BlockSize,
                     bad.Offset);
}

void WalkNetworkPackets(std::span<const uint8_t> block, TNetworkPacketSink& sink) {
  size_t offset = 0;
  while (offset < block.size()) {
    size_t length = block[offset];
    // At least 2 ensures that packet[1] exists and the offset moves on. In a 10-byte block, a
    // length of 4 at offset 7 would end at 11, so it is bad.
    if (length < 2 || offset + length > block.size()) {
      // The id is logged whenever its byte is in the block.
      bool hasId = length >= 1 && offset + 1 < block.size();
      sink.BadPacket({static_cast<int>(length), hasId ? block[offset + 1] : -1, block.size(), offset});
      return;
    }
    std::span<const uint8_t> packet = block.subspan(offset, length);
    switch (packet[1]) {
      case kPacketTargetData: sink.TargetDataPacket(packet); break;
      // A length of 2 gives an empty payload here.
      case kPacketStatus: sink.StatusPacket(packet.subspan(2)); break;
      case kPacketOvercharge: sink.OverchargePacket(packet.subspan(2)); break;
      default: break;
    }
    offset += length;
  }
}

}  // namespace tirlo
