/*
 * Checks that a GUID survives the trip between its text form and the 16 bytes it occupies in
 * memory. Braces and letter case are optional on input, and output is braced upper case.
 */
#include "common/guid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tirlo {
namespace {

TEST(GuidTest, TextFormAndFileLayout) {
  const auto g = TGUID::Parse("{B3518672-0A64-4F6F-B482-4A018271965D}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ToString(), "{B3518672-0A64-4F6F-B482-4A018271965D}");
  EXPECT_EQ(TGUID::Parse("b3518672-0a64-4f6f-b482-4a018271965d"), g);
  // The first three groups are stored little-endian, so B3518672 becomes 72 86 51 B3; the last
  // eight bytes keep text order.
  const uint8_t expected[16] = {0x72, 0x86, 0x51, 0xB3, 0x64, 0x0A, 0x6F, 0x4F,
                                0xB4, 0x82, 0x4A, 0x01, 0x82, 0x71, 0x96, 0x5D};
  EXPECT_EQ(std::memcmp(&*g, expected, 16), 0);
  EXPECT_FALSE(g->IsNull());
  EXPECT_TRUE(TGUID{}.IsNull());
}

TEST(GuidTest, MalformedTextIsRefused) {
  for (const char* text : {"", "{B3518672-0A64-4F6F-B482-4A018271965D", "B3518672-0A64-4F6F-B482-4A018271965",
                           "B3518672+0A64-4F6F-B482-4A018271965D", "G3518672-0A64-4F6F-B482-4A018271965D",
                           "{B3518672-0A64-4F6F-B482-4A018271965DX}"})
    EXPECT_FALSE(TGUID::Parse(text)) << text;
}

}  // namespace
}  // namespace tirlo
