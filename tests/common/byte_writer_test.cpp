/*
 * Checks the writing side of the byte format by filling a caller-owned buffer and decoding it
 * again with TByteReader. Writer and reader must agree on widths and byte order, and a write that
 * does not fit leaves the buffer as it was.
 */
#include "common/byte_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/byte_reader.h"

namespace tirlo {
namespace {

TEST(ByteWriterTest, WritesLittleEndianValuesTheReaderReadsBack) {
  // The size is exactly 1+2+4+1+8+2 = 18, so the last write ends at the end of the buffer. The
  // 0xEE fill makes an untouched byte recognisable.
  std::vector<uint8_t> bytes(18, 0xEE);
  TByteWriter w(bytes);
  const uint8_t tail[] = {0xAA, 0xBB};
  ASSERT_TRUE(w.WriteByte(0x01) && w.WriteWord(0x1234) && w.WriteLong(0x12345678) && w.Skip(1) &&
              w.WriteQuad(0x0807060504030201) && w.WriteBytes(tail));
  EXPECT_EQ(w.Position(), 18u);
  EXPECT_EQ(bytes[7], 0xEE);  // skipped, left as it was
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3)), (std::vector<uint8_t>{0x01, 0x34, 0x12}));
  TByteReader r(bytes);
  uint8_t b = 0;
  uint16_t word = 0;
  uint32_t l = 0;
  uint64_t q = 0;
  ASSERT_TRUE(r.ReadByte(b) && r.ReadWord(word) && r.ReadLong(l) && r.Skip(1) && r.ReadQuad(q));
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(l, 0x12345678u);
  EXPECT_EQ(q, 0x0807060504030201u);
}

// A write past the end writes nothing and fails every later write.
TEST(ByteWriterTest, AShortWriteWritesNothingAndFailsForGood) {
  std::vector<uint8_t> bytes(3, 0xEE);
  TByteWriter w(bytes);
  EXPECT_FALSE(w.WriteLong(0));
  EXPECT_TRUE(w.Failed());
  EXPECT_FALSE(w.WriteByte(0));
  // Skipping nothing would fit anywhere, so this fails only because the writer has already failed.
  EXPECT_FALSE(w.Skip(0));
  EXPECT_EQ(bytes, (std::vector<uint8_t>(3, 0xEE)));
}

}  // namespace
}  // namespace tirlo
