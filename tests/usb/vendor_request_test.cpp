/*
 * Checks that a vendor request survives the way into text and back, that damaged text is refused,
 * and that the declared length, the setup fields and the data agree however they are supplied.
 * ToStr gives a different text from call to call because of its random lead byte, so the tests
 * compare the decoded fields and not the texts.
 */
#include "usb/vendor_request.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tirlo {
namespace {

TEST(VendorRequestText, RoundTripsHeaderAndData) {
  TVendorRequest out(0x40, 0x12, 0x3456, 0x789A, 0, 500);
  const std::vector<uint8_t> data{0x00, 0xFF, 0x5A, 0xA5, 0x10};
  out.AddData(data);
  ASSERT_EQ(out.Request().wLength, 5);
  const std::string text = out.ToStr();
  // The fixed part takes 20 characters and each data byte two hex digits, so five bytes give 30.
  EXPECT_EQ(text.size(), 20u + 2 * 5);

  // Starts with other values than the text holds, so every field checked below must come from
  // FromStr.
  TVendorRequest in(0xC0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(in.FromStr(text));
  EXPECT_EQ(in.Request().bmRequestType, 0x40);
  EXPECT_EQ(in.Request().bRequest, 0x12);
  EXPECT_EQ(in.Request().wValue, 0x3456);
  EXPECT_EQ(in.Request().wIndex, 0x789A);
  EXPECT_EQ(in.Request().wLength, 5);
  EXPECT_EQ(std::vector<uint8_t>(in.DataOut().begin(), in.DataOut().end()), data);
}

TEST(VendorRequestText, RandomLeadByteVariesTheTextNotTheRequest) {
  TVendorRequest r(0xC0, 0x01, 2, 3, 0, 0);
  bool differed = false;
  // Two calls may draw the same lead byte by chance, so one equal pair proves nothing; up to 32
  // pairs are tried.
  for (int i = 0; i < 32 && !differed; ++i) differed = r.ToStr() != r.ToStr();
  EXPECT_TRUE(differed);
  TVendorRequest back(0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(back.FromStr(r.ToStr()));
  EXPECT_EQ(back.Request().bmRequestType, 0xC0);
  EXPECT_EQ(back.Request().wIndex, 3);
}

TEST(VendorRequestText, RejectsDamagedTexts) {
  TVendorRequest r(0x40, 0x21, 1, 2, 0, 0);
  r.AddData(std::array<uint8_t, 3>{1, 2, 3});
  const std::string good = r.ToStr();

  // The running key is only eight bits and forgets earlier bytes, so the
  // check byte is certain to catch a change of the last byte or of itself;
  // the declared length catches texts cut short or grown.
  std::vector<std::string> damaged;
  for (std::size_t i = good.size() - 4; i < good.size(); ++i) {
    std::string s = good;
    // The replacement differs from the old digit and is still valid hex, so the length and digit
    // checks pass and only the check byte can refuse the text.
    s[i] = s[i] == '0' ? '1' : '0';
    damaged.push_back(s);
  }
  damaged.push_back(good.substr(0, good.size() - 2));  // data cut short
  damaged.push_back(good + "00");                      // data too long
  damaged.push_back(good.substr(1));                   // odd length
  damaged.push_back(std::string(good.size(), 'G'));    // not hexadecimal
  damaged.push_back("");
  damaged.push_back(good.substr(0, 18));  // shorter than the minimum

  for (const auto& s : damaged) {
    // The values differ from those in the text (0x77 against 0x21), so a request number written
    // before the refusal would show.
    TVendorRequest target(0xC0, 0x77, 7, 7, 0, 0);
    EXPECT_FALSE(target.FromStr(s)) << s;
    EXPECT_EQ(target.Request().bRequest, 0x77) << "request changed by " << s;
  }
}

TEST(VendorRequest, AddDataGrowsDeclaredLength) {
  TVendorRequest r(0x40, 1, 0, 0, 2, 0);
  r.AddData(std::array<uint8_t, 1>{0xAA});
  // One byte fits within the declared 2, which therefore stays; the next three make four bytes and
  // raise it to 4.
  EXPECT_EQ(r.Request().wLength, 2);
  r.AddData(std::array<uint8_t, 3>{0xBB, 0xCC, 0xDD});
  EXPECT_EQ(r.Request().wLength, 4);
  EXPECT_EQ(std::vector<uint8_t>(r.DataOut().begin(), r.DataOut().end()),
            (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST(VendorRequest, FromRawSetupPacket) {
  const std::array<uint8_t, 11> out{0x40, 0x05, 0x34, 0x12, 0x02, 0x00, 0x03, 0x00, 9, 8, 7};
  // The fields are read low byte first: 34 12 gives 0x1234, and 03 00 a length of 3, matched by
  // the three bytes after the setup packet.
  TVendorRequest w(out);
  EXPECT_EQ(w.Request().wValue, 0x1234);
  EXPECT_EQ(w.Timeout(), 10000u);
  EXPECT_EQ(std::vector<uint8_t>(w.DataOut().begin(), w.DataOut().end()), (std::vector<uint8_t>{9, 8, 7}));

  const std::array<uint8_t, 8> in{0xC0, 0x06, 0, 0, 0, 0, 0x40, 0x00};
  TVendorRequest r(in);
  EXPECT_EQ(r.Request().wLength, 0x40);
  // The type and request number appear in hex, the other fields in decimal, so the length 0x40
  // reads 64.
  EXPECT_EQ(r.Describe(), "bmRequestType=0xC0, bRequest=0x6, wValue=0, wIndex=0, wLength=64");
}

TEST(VendorRequest, InputDataIsCopiedOutUpToTheGivenSize) {
  TVendorRequest r(0xC0, 1, 0, 0, 4, 0);
  r.SetInputData(std::array<uint8_t, 3>{1, 2, 3});
  EXPECT_EQ(r.ReturnedLen(), 3);
  std::array<uint8_t, 2> small{};
  // Three bytes came in but the buffer holds two, so two are copied and the count says so.
  EXPECT_EQ(r.GetDataIn(small), 2u);
  EXPECT_EQ(small[1], 2);
}

TEST(VendorRequest, ReadableFormShowsOutDataInHex) {
  VENDOR_REQUEST r{0x40, 0x1A, 300, 2, 3};
  const std::array<uint8_t, 3> data{0x0A, 0xFF, 0x00};
  // Data bytes are written without a leading zero: 0x0A becomes A and 0x00 becomes 0.
  EXPECT_EQ(FormatVendorRequest(r, data),
            "bmRequestType=0x40, bRequest=0x1A, wValue=300, wIndex=2, wLength=3[A,FF,0]");
}

}  // namespace
}  // namespace tirlo
