/*
 * Builds framed blocks and checks how SplitDriverStream takes them apart, then checks the request
 * header and two control codes. A packet is a type byte, a 32-bit length with the low byte first,
 * and the payload; type 0x44 goes to the first callback and 0x88 to the second. A packet that is
 * unknown or incomplete ends the splitting, but those before it are still delivered.
 */
#include "usb/vendor_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirlo {
namespace {

// The length is given apart from the payload so that a header can declare more than follows.
std::vector<uint8_t> Packet(uint8_t type, std::vector<uint8_t> payload, uint32_t length) {
  std::vector<uint8_t> p{type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<uint8_t> Packet(uint8_t type, std::vector<uint8_t> payload) {
  // Taken before the call, because the payload is moved away in the same argument list.
  const auto n = static_cast<uint32_t>(payload.size());
  return Packet(type, std::move(payload), n);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each delivered packet as "D:<bytes>" or "E:<bytes>".
std::vector<std::string> Split(const std::vector<uint8_t>& block) {
  std::vector<std::string> seen;
  auto record = [&seen](char kind) {
    return [&seen, kind](std::span<const uint8_t> payload) {
      // Braces make a string of these two characters; parentheses would mean a count and a fill
      // character.
      std::string s{kind, ':'};
      for (uint8_t b : payload) s += std::to_string(b) + ' ';
      seen.push_back(s);
    };
  };
  SplitDriverStream(block, record('D'), record('E'));
  return seen;
}

TEST(DriverStream, SplitsPacketsInOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<std::string> expected;
  };
  // In "length past end" the header declares 3 bytes and 2 follow. In "huge length" the 5 header
  // bytes plus 0xFFFFFFFF would wrap to 4 in 32 bits, which seems to fit the 6-byte block, so a
  // plain 32-bit sum would not catch it.
  const std::vector<Case> cases{
      {"data event data",
       Join({Packet(0x44, {1, 2}), Packet(0x88, {3}), Packet(0x44, {4, 5, 6})}),
       {"D:1 2 ", "E:3 ", "D:4 5 6 "}},
      {"empty payload", Join({Packet(0x88, {}), Packet(0x44, {7})}), {"E:", "D:7 "}},
      {"unknown first type", Join({Packet(0x01, {1}), Packet(0x44, {2})}), {}},
      {"unknown type drops the rest", Join({Packet(0x44, {1}), Packet(0x01, {2}), Packet(0x44, {3})}),
       {"D:1 "}},
      {"length past end", Join({Packet(0x44, {1}), Packet(0x88, {2, 3}, 3)}), {"D:1 "}},
      {"huge length", Join({Packet(0x44, {1}, 0xFFFFFFFF)}), {}},
      {"truncated header", Join({Packet(0x44, {9}), {0x44, 1, 0}}), {"D:9 "}},
      {"empty block", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.block), c.expected) << c.name;
}

TEST(DriverRequestHeader, IsLittleEndianWithOutLength) {
  EXPECT_EQ(MakeDriverRequestHeader(0xAB, 0x1234, 0x5678, 0),
            (TDriverRequestHeader{0xAB, 0, 0x34, 0x12, 0x78, 0x56, 0, 0}));
  EXPECT_EQ(MakeDriverRequestHeader(1, 0, 0, 0x0102)[6], 0x02);
  EXPECT_EQ(IOCTL_VENDOR_REQUEST, 0x222000u);
  EXPECT_EQ(IOCTL_DISABLE_LOG, 0x222224u);
}

}  // namespace
}  // namespace tirlo
