/*
 * Checks a bounds-checked reader that walks a byte buffer from front to back. Typed reads and
 * spans share one position, so the order of calls decides which bytes a value is made of. Once a
 * read fails, the reader stays failed and reports nothing left, which lets a caller chain reads
 * with && and test once.
 */
#include "common/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tirlo {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianValuesInOrder) {
  // In read order: 01 is the byte, 34 12 the word 0x1234, 78 56 34 12 the long, FE FF FF FF the
  // int -2 and 00 00 C0 3F the single 0x3FC00000, which is 1.5. That is 1+2+4+4+4 = 15 bytes, so
  // three remain for the span.
  const std::vector<uint8_t> bytes{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF,
                                   0x00, 0x00, 0xC0, 0x3F, 0xAA, 0xBB, 0xCC};
  TByteReader r(bytes);
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t l = 0;
  int32_t i = 0;
  float f = 0;
  std::span<const uint8_t> rest;
  ASSERT_TRUE(r.ReadByte(b) && r.ReadWord(w) && r.ReadLong(l) && r.ReadInt(i) && r.ReadSingle(f));
  EXPECT_EQ(b, 0x01);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(l, 0x12345678u);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(r.Position(), 15u);
  EXPECT_EQ(r.Left(), 3u);
  ASSERT_TRUE(r.ReadSpan(3, rest));
  EXPECT_EQ(rest[0], 0xAA);
  EXPECT_EQ(rest.data(), bytes.data() + 15);  // in place, not copied
  EXPECT_EQ(r.Left(), 0u);
  // An empty read exactly at the end succeeds; only a reader that has already failed refuses it.
  EXPECT_TRUE(r.ReadSpan(0, rest));
  EXPECT_FALSE(r.Failed());
}

// A read past the end takes nothing, leaves its output alone and fails every
// later read, even one that would have fit: a failed reader has nothing left.
TEST(ByteReaderTest, AShortReadFailsForGood) {
  const std::vector<uint8_t> bytes{1, 2, 3};
  struct Case {
    const char* name;
    // Returns true if the read succeeded or, where there is an output to look at, if that output
    // changed, so one EXPECT_FALSE covers both.
    bool (*read)(TByteReader&);
  } cases[] = {
      {"long", [](TByteReader& r) { uint32_t v = 7; return r.ReadLong(v) || v != 7; }},
      {"int", [](TByteReader& r) { int32_t v = 7; return r.ReadInt(v) || v != 7; }},
      {"single", [](TByteReader& r) { float v = 7; return r.ReadSingle(v) || v != 7; }},
      {"span", [](TByteReader& r) { std::span<const uint8_t> v; return r.ReadSpan(4, v) || !v.empty(); }},
      {"bytes", [](TByteReader& r) { uint8_t v[4]{}; return r.ReadBytes(v) || v[0] != 0; }},
      {"skip", [](TByteReader& r) { return r.Skip(4); }},
      {"huge span", [](TByteReader& r) { std::span<const uint8_t> v; return r.ReadSpan(SIZE_MAX, v); }},
  };
  for (const Case& c : cases) {
    TByteReader r(bytes);
    EXPECT_FALSE(c.read(r)) << c.name;
    EXPECT_TRUE(r.Failed()) << c.name;
    EXPECT_EQ(r.Position(), 0u) << c.name;
    EXPECT_EQ(r.Left(), 0u) << c.name;
    uint8_t b = 0;
    std::span<const uint8_t> none;
    EXPECT_FALSE(r.ReadByte(b)) << c.name;
    EXPECT_FALSE(r.ReadSpan(0, none)) << c.name;
  }
  TByteReader empty;
  uint8_t b = 0;
  EXPECT_EQ(empty.Left(), 0u);
  EXPECT_FALSE(empty.ReadByte(b));
}

}  // namespace
}  // namespace tirlo
