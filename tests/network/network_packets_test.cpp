/*
 * Feeds byte blocks to the packet walk and compares what its sink receives, then checks how a
 * failed target command is worded for the log. The sink turns each call into a text in one list,
 * so a single comparison covers the kind, size and order of the packets and shows that nothing
 * follows a bad one. The failure line needs no controller, since it is built from the index, the
 * timeout word and the command bytes alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/network_packets.h"
#include "network/target_command.h"

namespace tirlo {
namespace {

// What the walk handed over: "data:<size>", "status:<payload size>",
// "overcharge:<payload size>" and the bad-packet line.
struct TRecordingSink : TNetworkPacketSink {
  std::vector<std::string> Seen;
  void TargetDataPacket(std::span<const uint8_t> p) override { Seen.push_back("data:" + std::to_string(p.size())); }
  // The payload leaves out the length and id bytes, so a status packet of length 18 counts as 16.
  // A data packet is handed over whole: length 5 stays 5.
  void StatusPacket(std::span<const uint8_t> p) override { Seen.push_back("status:" + std::to_string(p.size())); }
  void OverchargePacket(std::span<const uint8_t> p) override {
    Seen.push_back("overcharge:" + std::to_string(p.size()));
  }
  void BadPacket(const TBadPacket& bad) override { Seen.push_back(BadPacketLine(bad)); }
};

std::vector<uint8_t> Filler(size_t n) { return std::vector<uint8_t>(n, 0x01); }

TEST(NetworkPackets, BlocksAreWalkedPacketByPacketAndEndAtTheFirstBadOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<std::string> seen;
  };
  std::vector<uint8_t> sixtyFour = Filler(60);
  for (size_t i = 0; i < 60; i += 4) sixtyFour[i] = 4, sixtyFour[i + 1] = 0x55;  // 15 packets of an unknown id
  // The last packet claims 10 bytes at offset 60, where only 4 of the 64 are left.
  sixtyFour.insert(sixtyFour.end(), {10, 0x44, 1, 2});
  std::vector<Case> cases = {
      {"back to back", {5, 0x44, 3, 0x21, 0, 18, 0x88, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xCC, 1},
       {"data:5", "status:16", "overcharge:1"}},
      {"unknown ids skipped", {2, 0x10, 3, 0x44, 7}, {"data:3"}},
      {"length 0", {3, 0xCC, 1, 0, 0x44, 9, 9}, {"overcharge:1", "Bad packet, size == 0 !!!"}},
      {"past the end", sixtyFour, {"Bad packet: size=10, id=68, ABufferSize=64, offset=60"}},
      // A length of 1 is bad, but the id byte after it is in the block.
      {"length 1", {1, 0x44, 0x44}, {"Bad packet: size=1, id=68, ABufferSize=3, offset=0"}},
      {"length 1 last", {3, 0xCC, 1, 1}, {"overcharge:1", "Bad packet: size=1, id=-1, ABufferSize=4, offset=3"}},
      {"length byte last", {3, 0xCC, 1, 9}, {"overcharge:1", "Bad packet: size=9, id=-1, ABufferSize=4, offset=3"}},
      {"empty block", {}, {}},
  };
  for (const Case& c : cases) {
    TRecordingSink sink;
    WalkNetworkPackets(c.block, sink);
    EXPECT_EQ(sink.Seen, c.seen) << c.name;
  }
}

TEST(TargetCommandChannel, FailureLinesShowTheTimeoutInItsUnit) {
  struct Case {
    uint8_t index;
    uint16_t timeout;
    std::vector<uint8_t> cmd;
    const char* line;
  };
  // A set top bit makes the word milliseconds, with the value in the low 15 bits: 0x87D0 is 0x8000
  // + 2000. Without that bit the number is printed as it is, in mks. Command bytes are hexadecimal
  // without padding, so 0x0F shows as F.
  for (const Case& c : {Case{3, 0xBA98, {0x60}, "TargetCmd fail: index=3, timeout=15000 ms, cmd=(60)"},
                        Case{5, 0, {0x32, 0x0F, 0x00}, "TargetCmd fail: index=5, timeout=0 mks, cmd=(32,F,0)"},
                        Case{1, 0x87D0, {0x61, 8}, "TargetCmd fail: index=1, timeout=2000 ms, cmd=(61,8)"},
                        Case{16, 250, {0x20}, "TargetCmd fail: index=16, timeout=250 mks, cmd=(20)"}})
    EXPECT_EQ(TargetCmdFailureLine(c.index, c.timeout, c.cmd), c.line);
  EXPECT_EQ(TimeoutMs(15000), 0xBA98);
  EXPECT_EQ(TimeoutMs(30000), 0xF530);
}

}  // namespace
}  // namespace tirlo
