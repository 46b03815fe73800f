#pragma once
// The data the network controller pushes to the host: blocks of packets
// laid one after another, each [L: length counting these two header
// bytes][id][L - 2 payload bytes]. The walk never reads outside the block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tirlo {

inline constexpr uint8_t kPacketTargetData = 0x44;
inline constexpr uint8_t kPacketStatus = 0x88;
inline constexpr uint8_t kPacketOvercharge = 0xCC;

// A packet whose length does not fit its block; the walk ends there.
struct TBadPacket {
  int Size = 0;  // L
  int Id = -1;   // -1 when the block ends before the id byte
  size_t BlockSize = 0;
  size_t Offset = 0;
};

// "Bad packet, size == 0 !!!" or the line with the packet's figures.
std::string BadPacketLine(const TBadPacket& bad);

class TNetworkPacketSink {
 public:
  virtual ~TNetworkPacketSink() = default;
  // The whole target-data packet, header included.
  virtual void TargetDataPacket(std::span<const uint8_t> packet) = 0;
  virtual void StatusPacket(std::span<const uint8_t> payload) = 0;
  virtual void OverchargePacket(std::span<const uint8_t> payload) = 0;
  virtual void BadPacket(const TBadPacket& bad) = 0;
};

// Hands every packet of the block to the sink by id (other ids are skipped)
// until the block ends or a packet does not fit: L of 0 or 1 (no room for
// its own header) or a packet running past the block's end.
void WalkNetworkPackets(std::span<const uint8_t> block, TNetworkPacketSink& sink);

}  // namespace tirlo
