/*
 * Checks the eight-byte serial number, its wireless variant and the device key, with their
 * conversions to text, network name and Code 128 characters. The bytes themselves decide which
 * text shape applies, so a parse must give back bytes that are classified the same way. All bytes
 * 0xFF stands for empty. Failed parses differ: the wireless and network-name forms leave the
 * number alone, while the decimal form keeps what it had read so far.
 */
#include "common/serial_number.h"

#include <gtest/gtest.h>

#include <random>

namespace tirlo {
namespace {

TSerialNum Bytes(std::array<uint8_t, 8> b) {
  TSerialNum sn;
  sn.b = b;
  return sn;
}

TEST(SerialNumTest, ClearedIsEmptyAndShowsAllOnes) {
  TSerialNum sn = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
  sn.Clear();
  EXPECT_TRUE(sn.IsEmpty());
  EXPECT_FALSE(sn.IsOk());
  EXPECT_FALSE(sn.IsWireless());
  EXPECT_FALSE(sn.IsSsid());
  EXPECT_EQ(sn.ToStr(), "255-255-255-255-255-255-255-255");
}

TEST(SerialNumTest, ViewsAreLittleEndian) {
  TSerialNum sn = Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  EXPECT_EQ(sn.w(0), 0x0201);
  EXPECT_EQ(sn.w(3), 0x0807);
  // l(1) is the second group of four bytes, 05 06 07 08, read with the lowest byte first.
  EXPECT_EQ(sn.l(1), 0x08070605u);
  EXPECT_EQ(sn.q(), 0x0807060504030201ull);
  sn.SetQ(0x1122334455667788ull);
  EXPECT_EQ(sn.b[0], 0x88);
  EXPECT_EQ(sn.b[7], 0x11);
}

// One serial number with the text it must produce and the shape it must be recognised as; the text
// is also parsed back.
struct ShapeCase {
  std::array<uint8_t, 8> bytes;
  const char* text;
  bool ok, wireless, ssid;
};

class SerialShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(SerialShapeTest, ShapeTextAndRoundTrip) {
  const ShapeCase& c = GetParam();
  TSerialNum sn = Bytes(c.bytes);
  EXPECT_EQ(sn.ToStr(), c.text);
  EXPECT_EQ(sn.IsOk(), c.ok);
  EXPECT_EQ(sn.IsWireless(), c.wireless);
  EXPECT_EQ(sn.IsSsid(), c.ssid);
  TSerialNum parsed;
  ASSERT_TRUE(parsed.FromStr(c.text));
  EXPECT_TRUE(parsed.SameAs(sn));
  EXPECT_TRUE(sn.SameAs(std::string_view(c.text)));
}

// The second row shows as a network name: its last four bytes are 0xFF and the first four are
// written in hex. The third differs by a zero in byte 1 and falls back to decimal. In the wireless
// row D2 04 is 0x04D2 = 1234 and model 3 is written as M02.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SerialShapeTest,
    testing::Values(ShapeCase{{1, 2, 3, 4, 5, 6, 7, 8}, "1-2-3-4-5-6-7-8", true, false, false},
                    ShapeCase{{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF}, "TIRLO_1234ABCD", false, false, true},
                    ShapeCase{{0x12, 0x00, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF}, "18-0-171-205-255-255-255-255", false, false, false},
                    ShapeCase{{0xD2, 0x04, 3, 0x57, 0, 0, 0, 0}, "WQ-M02-1234", true, true, false}));

TEST(SerialNumTest, NetworkNameOnlyShowsFirstFourBytesAndWirelessHasItsOwn) {
  EXPECT_EQ(Bytes({0x12, 0x34, 0xAB, 0xCD, 1, 2, 3, 4}).ToSsid(), "TIRLO_1234ABCD");
  TSerialNum w;
  w.Wireless(3, 1234);
  // Serial 1234 and model 3 are stored as D2 04 03, and those three bytes follow WQ in hex.
  EXPECT_EQ(w.ToSsid(), "TIRLO_WQD20403");
}

TEST(SerialNumTest, RejectedTextsChangeNothingInWirelessAndSsidBranches) {
  for (const char* text : {"TIRLO_1234abcd", "TIRLO_1234ABC", "TIRLO_1234ABCDE", "WQ", "WQ-M02", "WQ--12",
                           "WQ-M02-x"}) {
    // Starts from a known value so that a partial write by a refused text would show.
    TSerialNum sn = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(sn.FromStr(text)) << text;
    EXPECT_EQ(sn.ToStr(), "1-2-3-4-5-6-7-8") << text;
  }
}

struct DecimalCase {
  const char* text;
  bool ok;
  std::array<uint8_t, 8> bytes;  // expected after the parse (starting from all 0xFF)
};

TEST(SerialNumTest, DecimalForm) {
  // The first seven numbers need a dash after them to be stored, so "1-2-3-4-5-6-7" leaves byte 6
  // at 255. Values keep their low eight bits, so 256 becomes 0. The last number is read from at
  // most three characters: 8999 is taken as 899, and 899 - 3*256 = 131. Hex with $ or 0x, leading
  // blanks and a plus sign are accepted.
  const DecimalCase cases[] = {
      {"1-2-3-4-5-6-7-8", true, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"1-2-3-4-5-6-7-8999", true, {1, 2, 3, 4, 5, 6, 7, 131}},
      {"256-0-0-0-0-0-0-1", true, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"$10-0x20- 3-+4-5-6-7-8", true, {16, 32, 3, 4, 5, 6, 7, 8}},
      {"1-2-3-4-5-6-7", false, {1, 2, 3, 4, 5, 6, 255, 255}},
      {"1--3-4-5-6-7-8", false, {1, 255, 255, 255, 255, 255, 255, 255}},
      {"1-2-x-4-5-6-7-8", false, {1, 2, 255, 255, 255, 255, 255, 255}},
      {"1-2-3-4-5-6-7-", false, {1, 2, 3, 4, 5, 6, 7, 255}},
      {"", false, {255, 255, 255, 255, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    TSerialNum sn;
    EXPECT_EQ(sn.FromStr(c.text), c.ok) << c.text;
    EXPECT_EQ(sn.b, c.bytes) << c.text;
  }
}

TEST(SerialNumTest, SameAsUnparsableTextIsFalseEvenWhenEmpty) {
  TSerialNum sn;
  // A text that cannot be parsed must not pass for the empty number, although a fresh sn is empty.
  EXPECT_FALSE(sn.SameAs(std::string_view("garbage")));
  EXPECT_TRUE(sn.SameAs(std::string_view("255-255-255-255-255-255-255-255")));
}

TEST(SerialNumTest, CompareToOrdersByByteZeroFirst) {
  // Read as a little-endian number a would be the larger; the comparison goes by byte 0 and puts
  // it first.
  TSerialNum a = Bytes({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  TSerialNum b = Bytes({2, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(a.CompareTo(b), -1);
  EXPECT_EQ(b.CompareTo(a), 1);
  EXPECT_EQ(a.CompareTo(a), 0);
}

TEST(SerialNumTest, Code128OfKnownBytes) {
  // Characters start at 0x20 and carry six bits, so 64 bits take 11 of them. An extra character
  // follows the third, sixth and eighth byte; it is 0x20 here because these bytes are all below
  // 64.
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}).Code128(), "\x21\x22\x23\x20\x24\x25\x26\x20\x27\x28\x20");
  TSerialNum w;
  w.Wireless(3, 1234);
  // Model 3 takes two characters, 0x23 and 0x20. Serial 1234 is 18 + 19*64, which gives 0x32, 0x33
  // and 0x20, lowest six bits first.
  EXPECT_EQ(w.Code128(), "\x23\x20\x32\x33\x20");
}

TEST(SerialNumTest, Code128RoundTripsAnyOrdinarySerialNumber) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 2000; ++i) {
    TSerialNum sn;
    sn.SetQ(random());
    // Wireless numbers use the five-character code, which FromCode128 of this type refuses, as the
    // end of the test shows.
    if (sn.IsWireless()) continue;
    std::string code = sn.Code128();
    ASSERT_EQ(code.size(), 11u);
    for (char c : code) ASSERT_TRUE(c >= 0x20 && c <= 0x5F);
    TSerialNum back;
    ASSERT_TRUE(back.FromCode128(code));
    ASSERT_TRUE(back.SameAs(sn)) << sn.ToStr();
  }
  TSerialNum sn;
  EXPECT_FALSE(sn.FromCode128("0123456789"));
  EXPECT_FALSE(sn.FromCode128("\x23\x20\x32\x33\x20"));
}

TEST(WirelessSerialNumTest, TextForms) {
  TWirelessSerialNum ws;
  ws.Create(3, 1234);
  EXPECT_EQ(ws.ToStr(), "WQ-M02-1234");
  // Model 9 has no name, so the text is the serial alone.
  ws.Create(9, 1234);
  EXPECT_EQ(ws.ToStr(), "1234");
  EXPECT_EQ(ws.ModelSubStr(), "");
  ws.Create(5, 7);
  EXPECT_EQ(ws.ToStr(), "WQ-03V2-7");

  TSerialNum parsed;
  ASSERT_TRUE(parsed.FromStr("WQ-M02V3-65535"));
  EXPECT_EQ(parsed.GetWireless().bModel, 8);
  EXPECT_EQ(parsed.GetWireless().wSerial, 65535);
}

TEST(WirelessSerialNumTest, Code128RoundTrip) {
  // Takes both fields to the ends of their ranges, 0 and 255 for the model and 0 and 65535 for the
  // serial.
  for (int model : {0, 3, 8, 255}) {
    for (int serial : {0, 1234, 65535}) {
      TWirelessSerialNum ws, back;
      ws.Create(static_cast<uint8_t>(model), static_cast<uint16_t>(serial));
      ASSERT_TRUE(back.FromCode128(ws.Code128()));
      EXPECT_EQ(back.bModel, model);
      EXPECT_EQ(back.wSerial, serial);
    }
  }
  TWirelessSerialNum ws;
  EXPECT_FALSE(ws.FromCode128("\x23\x20\x32\x33"));
}

TEST(DeviceKeyTest, TextAndValidity) {
  TDeviceKey key;
  EXPECT_TRUE(key.IsEmpty());
  EXPECT_FALSE(key.IsOk());
  ASSERT_TRUE(key.FromStr("1-2-3-4-5-6-7-8"));
  EXPECT_TRUE(key.IsOk());
  EXPECT_EQ(key.ToStr(), "1-2-3-4-5-6-7-8");
  EXPECT_EQ(key.w(0), 0x0201);
  EXPECT_FALSE(key.FromStr("1-2-3"));
  key.Clear();
  // Changing one byte of a cleared key is not enough to make it valid.
  key.b[4] = 0;
  EXPECT_FALSE(key.IsOk());
}

}  // namespace
}  // namespace tirlo
