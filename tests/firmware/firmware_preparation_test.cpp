/*
 * Checks how a firmware image is made and fetched: a plain memory dump is enciphered with the test
 * key material, gets its identity from a text record inside the code, and is then judged valid or
 * not. The preparation tests go both ways, deciphering the result and comparing it with the dump.
 * Fixed synchro packets or a seeded random source make the runs repeatable. The download tests
 * serve good, damaged, mistyped and shortened files from a local server and check that only the
 * good one is accepted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "firmware/firmware_verification.h"
#include "firmware/gost_crypt.h"
#include "firmware/tirlo_usb_firmware.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/local_http_server.h"

namespace tirlo {
namespace {

using test::Bytes;

// P, H and F carry the product, hardware version and firmware version in hexadecimal, and C
// carries the processor's name. This record therefore reads as 0x0020, 3, 0x000A and MSP430F235.
constexpr std::string_view kSensorId = "@FWID@P0020&H0003&F000A&CMSP430F235";

// The generator sits behind a shared pointer, so copies of the returned function continue one
// sequence instead of repeating it. The same seed gives the same bytes in each run.
TRandomSource SeededSource(uint32_t seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng](std::span<uint8_t> out) {
    for (auto& b : out) b = static_cast<uint8_t>((*rng)());
    return true;
  };
}

// The plain main memory of an image, deciphered with the test key material.
TMSP430MainMemory Decipher(const TTirloUsbFirmware& fw) {
  // Fits only images prepared with the test key and table; the wrong-key check calls
  // DecipherMainMemory itself.
  return DecipherMainMemory(*fw.Bin(), test::TestKey(), test::TestTable());
}

// The dump's own fields say 0x0099 and version 0x0001, while the record says 0x0020 and 0x000A.
// The results show that the record wins. The image's name is not in the record and follows from
// the identity.
TEST(FirmwarePreparationTest, DumpWithIdentityRecordGivesAValidImage) {
  auto dump = test::MakeDump(0x0099, 0x0001, kSensorId);
  const auto copy = *dump;
  TTirloUsbFirmware fw;
  ASSERT_TRUE(fw.SetMemory(*dump, test::TestKey(), test::TestTable(), SeededSource(1)));
  EXPECT_EQ(std::memcmp(dump.get(), &copy, sizeof copy), 0);  // the caller's dump is untouched
  EXPECT_EQ(fw.ProductID(), 0x0020);
  EXPECT_EQ(fw.VersionHW(), 3);
  EXPECT_EQ(fw.VersionFW(), 0x000A);
  EXPECT_EQ(fw.CPU(), 235);
  EXPECT_EQ(fw.CPUStr(), "MSP430F235");
  EXPECT_EQ(fw.Name(), "SENSOR_235_FIRMWARE");
  EXPECT_EQ(fw.DeviceGUID(), GuidFromText("7D318304-5D35-11D2-9420-00105A075F6B"));
  EXPECT_TRUE(fw.Valid());
  EXPECT_EQ(fw.ErrorStr(), "");
}

// The same record without its closing zero is passed over as a whole. The firmware version stays
// at the dump's 0x0007 instead of 0x000A, and the hardware version, which came from the record,
// stays 0 and makes the image invalid.
TEST(FirmwarePreparationTest, UnterminatedIdentityRecordIsIgnored) {
  auto dump = test::MakeDump(0x0020, 0x0007, kSensorId, /*terminated=*/false);
  TTirloUsbFirmware fw;
  fw.SetMemory(*dump, test::TestKey(), test::TestTable(), TGOSTDataBlock{1, 2});
  EXPECT_EQ(fw.ProductID(), 0x0020);
  EXPECT_EQ(fw.VersionFW(), 0x0007);
  EXPECT_EQ(fw.VersionHW(), 0);
  EXPECT_FALSE(fw.Valid());
  EXPECT_EQ(fw.ErrorStr(), "invalid hardware version");
  // Validity follows the current fields, so supplying the two missing values is enough and the
  // memory need not be set again.
  fw.SetVersionHW(3);
  fw.SetCPUStr("MSP430F235");  // the caller completes the identity
  EXPECT_TRUE(fw.Valid());
  EXPECT_EQ(fw.Name(), "SENSOR_235_FIRMWARE");
}

TEST(FirmwarePreparationTest, MainMemoryDeciphersToTheDumpWithItsImitoOverBytes0To57079) {
  auto dump = test::MakeDump(0x0020, 0x0007, kSensorId);
  TTirloUsbFirmware fw;
  fw.SetMemory(*dump, test::TestKey(), test::TestTable(), TGOSTDataBlock{1, 2});
  const TMSP430MainMemory plain = Decipher(fw);
  // Compares just the checked part, because the last eight bytes of the image hold the imito and
  // not the dump's content.
  EXPECT_EQ(std::memcmp(&plain, &dump->Main, TMSP430MainMemory::kCheckedSize), 0);

  TGOSTCrypt crypt;
  crypt.SetKey(test::TestKey());
  crypt.SetTable(test::TestTable());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&dump->Main);
  // 57088 - 8 = 57080 bytes go into the imito. The two checks after it try one block of eight less
  // and one more, so a shifted end of the range would be noticed.
  EXPECT_EQ(plain.aImito, crypt.Imito({bytes, 57080}));
  EXPECT_NE(plain.aImito, crypt.Imito({bytes, 57072}));
  EXPECT_NE(plain.aImito, crypt.Imito({bytes, 57088}));
  EXPECT_EQ(fw.SynchroPacket(), (TGOSTDataBlock{1, 2}));
  EXPECT_TRUE(ImitoMatches(plain, test::TestKey(), test::TestTable()));
  TGOSTKey otherKey = test::TestKey();
  // A single changed bit in the key is enough to make the deciphered bytes and their imito
  // disagree.
  otherKey[3] ^= 1;
  EXPECT_FALSE(ImitoMatches(DecipherMainMemory(*fw.Bin(), otherKey, test::TestTable()), otherKey,
                            test::TestTable()));
}

TEST(FirmwarePreparationTest, FreshSynchroChangesEveryEncipheredBlock) {
  auto dump = test::MakeDump(0x0020, 0x0007, kSensorId);
  // Both images draw from this one source, so the second gets the bytes after the first one's. Two
  // sources with seed 42 would give equal synchro packets and equal images.
  auto random = SeededSource(42);
  TTirloUsbFirmware a, b;
  ASSERT_TRUE(a.SetMemory(*dump, test::TestKey(), test::TestTable(), random));
  ASSERT_TRUE(b.SetMemory(*dump, test::TestKey(), test::TestTable(), random));
  EXPECT_NE(a.SynchroPacket(), b.SynchroPacket());
  const auto* x = reinterpret_cast<const uint8_t*>(&a.Bin()->Main);
  const auto* y = reinterpret_cast<const uint8_t*>(&b.Bin()->Main);
  // Dump, key and table are the same, so just the synchro can cause a difference. The 57088 bytes
  // are compared as 7136 blocks of eight, and one equal block fails the test.
  for (size_t pos = 0; pos < sizeof(TMSP430MainMemory); pos += 8)
    ASSERT_NE(std::memcmp(x + pos, y + pos, 8), 0) << "block " << pos / 8;

  TTirloUsbFirmware failed;
  EXPECT_FALSE(failed.SetMemory(*dump, test::TestKey(), test::TestTable(),
                                [](std::span<uint8_t>) { return false; }));
  // When no random bytes can be had, preparation stops and the image still reports itself as
  // empty.
  EXPECT_EQ(failed.ErrorStr(), "Empty");
}

TEST(FirmwarePreparationTest, ExtractFirmwareId) {
  std::array<uint8_t, 64> code{};
  code.fill('x');
  // The eleven characters fill positions 10 to 20, so the zero set later at 21 is the first byte
  // after the record. Until then the text runs on into the filling and does not count as a record.
  std::memcpy(&code[10], "@FWID@P1&H2", 11);
  EXPECT_EQ(TTirloUsbFirmware::ExtractFirmwareId(code), std::nullopt);  // no zero byte
  code[21] = 0;
  EXPECT_EQ(TTirloUsbFirmware::ExtractFirmwareId(code), "@FWID@P1&H2");
  // Nine bytes are copied, so the literal's closing zero comes along and ends this earlier record
  // at position 8.
  std::memcpy(&code[0], "@FWID@F9", 9);  // the first occurrence counts
  EXPECT_EQ(TTirloUsbFirmware::ExtractFirmwareId(code), "@FWID@F9");
  code.fill('x');
  EXPECT_EQ(TTirloUsbFirmware::ExtractFirmwareId(code), std::nullopt);
}

TEST(FirmwarePreparationTest, ApplyFirmwareIdItems) {
  struct Case {
    const char* text;
    uint16_t pid, hw, fw, cpu;
    const char* cpuStr;
  };
  // The second row allows spaces around the record. In the fourth, an empty number, one that is
  // not hexadecimal and one of five digits each leave their field at 0, and the processor's name
  // is cut to 16 characters. In the fifth, empty items are skipped and F7 still counts.
  const Case cases[] = {
      {"@FWID@P0020&H0003&F000A&CMSP430F235", 0x20, 3, 0xA, 235, "MSP430F235"},
      {"  @FWID@P1F01&H5&F25&CMSP430F5528  ", 0x1F01, 5, 0x25, 5528, "MSP430F5528"},
      {"@FWID@P1&P2&H3", 2, 3, 0, 0, ""},                  // the last value counts
      {"@FWID@P&Hxyz&F12345&CMSP430F2617ABCDEFGH", 0, 0, 0, 0, "MSP430F2617ABCDE"},
      {"@FWID@&&F7&", 0, 0, 7, 0, ""},
  };
  for (const auto& c : cases) {
    TTirloUsbFirmware fw;
    fw.ApplyFirmwareId(c.text);
    EXPECT_EQ(fw.ProductID(), c.pid) << c.text;
    EXPECT_EQ(fw.VersionHW(), c.hw) << c.text;
    EXPECT_EQ(fw.VersionFW(), c.fw) << c.text;
    EXPECT_EQ(fw.CPU(), c.cpu) << c.text;
    EXPECT_EQ(fw.CPUStr(), c.cpuStr) << c.text;
  }
  // Starts from a valid image, so a record wrongly accepted would show up as product 0x0005.
  auto fw = test::MakeImage(0x20, 3, 1);
  fw->ApplyFirmwareId("FWID@P0005");  // not an identity record: nothing happens
  EXPECT_EQ(fw->ProductID(), 0x20);
  EXPECT_TRUE(fw->Valid());
}

// The memory passed in is already enciphered and is stored byte for byte. The identity comes from
// the record applied beforehand and the synchro packet from the caller, so neither has to be found
// in the memory.
TEST(FirmwarePreparationTest, SetBinaryTakesTheMainMemoryUnchanged) {
  auto source = test::MakeImage(0x20, 3, 1);
  TTirloUsbFirmware fw;
  fw.ApplyFirmwareId(kSensorId);
  fw.SetBinary(source->Bin()->Main, TGOSTDataBlock{7, 8});
  EXPECT_EQ(std::memcmp(&fw.Bin()->Main, &source->Bin()->Main, sizeof(TMSP430MainMemory)), 0);
  EXPECT_EQ(fw.SynchroPacket(), (TGOSTDataBlock{7, 8}));
  EXPECT_NEAR(fw.Date(), NowAsDateTime(), 0.001);
  EXPECT_TRUE(fw.Valid());
}

// Product and hardware version are each padded to four digits, and the letters must be lower case,
// as in 1f01 and abcd.
TEST(FirmwareDownloadTest, FileNameIsLowerCaseHex) {
  EXPECT_EQ(TTirloUsbFirmware::DownloadFileName(0x000E, 2), "pid000ehw0002.tirlousbfw");
  EXPECT_EQ(TTirloUsbFirmware::DownloadFileName(0x0020, 3), "pid0020hw0003.tirlousbfw");
  EXPECT_EQ(TTirloUsbFirmware::DownloadFileName(0x1F01, 0xABCD), "pid1f01hwabcd.tirlousbfw");
}

TEST(FirmwareDownloadTest, FetchesFromTheLocalServer) {
  auto image = test::MakeImage(0x20, 3, 0xA, "MSP430F235");
  // Each file is served under an address of its own, so the product and hardware version asked for
  // choose the kind of failure. The bit flipped at byte 200 breaks the CRC, the third file carries
  // the GUID of a collection, and the last one ends after 4000 bytes.
  const Bytes good = test::ImageFileBytes(*image);
  Bytes damaged = good;
  damaged[200] ^= 0x40;
  Bytes wrongKind = test::ImageFileBytes(*image, 2, TTirloUsbFirmwareCollection::kFileGUID);
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  test::TLocalHttpServer server({
      {"/downloads/fw/pid0020hw0003.tirlousbfw", text(good)},
      {"/downloads/fw/pid0020hw0002.tirlousbfw", text(damaged)},
      {"/downloads/fw/pid0020hw0001.tirlousbfw", text(wrongKind)},
      {"/downloads/fw/pid0005hw0003.tirlousbfw", text(Bytes(good.begin(), good.begin() + 4000))},
  });

  TTirloUsbFirmware fw;
  ASSERT_TRUE(fw.DownloadFromInternet(0x20, 3, server.BaseAddress()));
  EXPECT_EQ(std::memcmp(&fw.FW(), &image->FW(), sizeof(TMSP430Firmware)), 0);
  EXPECT_EQ(fw.Name(), "SENSOR_235_FIRMWARE");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("GET /downloads/fw/pid0020hw0003.tirlousbfw "), std::string::npos);
  // Asks caches on the way for a fresh copy, so that an outdated image is not handed out.
  EXPECT_NE(requests[0].find("Cache-Control: no-cache"), std::string::npos);

  std::string base = server.BaseAddress();
  base.pop_back();  // a base address without the closing slash works too
  EXPECT_TRUE(TTirloUsbFirmware().DownloadFromInternet(0x20, 3, base));

  // A separate object for each failure, so nothing left over from an earlier download can affect
  // the result. No file is served for hardware version 4.
  TTirloUsbFirmware missing, broken, wrong, cut;
  EXPECT_FALSE(missing.DownloadFromInternet(0x20, 4, server.BaseAddress()));
  EXPECT_FALSE(broken.DownloadFromInternet(0x20, 2, server.BaseAddress()));
  EXPECT_EQ(broken.ErrorStr(), "invalid CRC");
  EXPECT_FALSE(wrong.DownloadFromInternet(0x20, 1, server.BaseAddress()));
  EXPECT_FALSE(cut.DownloadFromInternet(0x05, 3, server.BaseAddress()));
  EXPECT_FALSE(TTirloUsbFirmware().DownloadFromInternet(0x20, 3, "http://127.0.0.1:1/"));
}

}  // namespace
}  // namespace tirlo
