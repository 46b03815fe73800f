/*
 * Tests the firmware collection: lookup by id and name, removal, saving and loading, and how
 * loading treats bad input. SetOf builds sets in memory, and LoadError turns a load into its error
 * text, so that the file and the resource path can be checked by the same lines. Several tests
 * edit saved bytes at fixed offsets: a four-byte count lies at 101 and the images follow from 105,
 * each 57518 bytes plus its name.
 */
#include "firmware/tirlo_usb_firmware_collection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware/firmware_error.h"
#include "firmware/support/firmware_fixtures.h"

namespace tirlo {
namespace {

using test::Bytes;

// Each id is product, hardware version and firmware version, and the images get the seeds 1, 2, 3
// and so on.
TTirloUsbFirmwareCollection SetOf(std::initializer_list<std::array<uint16_t, 3>> ids) {
  TTirloUsbFirmwareCollection set;
  uint32_t seed = 1;
  for (const auto& id : ids) set.AddFirmware(test::MakeImage(id[0], id[1], id[2], "MSP430F147", seed++));
  return set;
}

// Returns the message of the TFirmwareError, or an empty string when the load succeeds.
std::string LoadError(const Bytes& bytes, bool fromResource) {
  TTirloUsbFirmwareCollection set;
  try {
    if (fromResource) {
      set.LoadFromResource(bytes);
    } else {
      const std::string path = test::TempPath("error.tirlousbfwset");
      test::WriteFileBytes(path, bytes);
      set.LoadFromFile(path);
    }
  } catch (const TFirmwareError& e) {
    return e.what();
  }
  return "";
}

TEST(TirloUsbFirmwareCollectionTest, FindByIdAnswersWithTheFirstMatchWhateverItsState) {
  // The first two images share product and hardware, so firmware version 5 shows which one was
  // found.
  auto set = SetOf({{0x20, 2, 5}, {0x20, 2, 7}, {0x05, 3, 1}});
  ASSERT_EQ(set.Count(), 3);
  EXPECT_EQ(set.FindById(0x20, 2), &set.get_Firmware(0));
  EXPECT_EQ(set.FindById(0x20, 2)->VersionFW(), 5);
  EXPECT_EQ(set.FindById(0x20, 3), nullptr);

  // The unknown processor name makes the image invalid, yet the lookup must still give it and not
  // pass on to the valid second one.
  set.get_Firmware(0).SetCPUStr("unknown");
  ASSERT_FALSE(set.get_Firmware(0).Valid());
  EXPECT_EQ(set.FindById(0x20, 2), &set.get_Firmware(0));

  EXPECT_EQ(TTirloUsbFirmwareCollection().FindById(0x20, 2), nullptr);
}

TEST(TirloUsbFirmwareCollectionTest, FindByNameIgnoresLetterCase) {
  auto set = SetOf({{0x05, 3, 1}, {0x20, 2, 5}});
  EXPECT_EQ(set.FindByName("sensor_147_firmware"), &set.get_Firmware(1));
  EXPECT_EQ(set.FindByName("Trigger_03_Firmware"), &set.get_Firmware(0));
  // A part of a name is no match.
  EXPECT_EQ(set.FindByName("SENSOR_147"), nullptr);
  EXPECT_EQ(set.FindByName(""), nullptr);
}

TEST(TirloUsbFirmwareCollectionTest, RemoveFirmwareClosesTheGapAndIgnoresStrangers) {
  auto set = SetOf({{0x05, 3, 1}, {0x20, 2, 5}, {0x20, 3, 5}});
  // The pointer is kept to show that the last image takes place 1 after the removal while the
  // object itself stays at its address.
  TTirloUsbFirmware* last = &set.get_Firmware(2);
  TTirloUsbFirmware stranger;
  set.RemoveFirmware(&stranger);
  EXPECT_EQ(set.Count(), 3);
  set.RemoveFirmware(&set.get_Firmware(1));
  ASSERT_EQ(set.Count(), 2);
  EXPECT_EQ(&set.get_Firmware(1), last);
}

TEST(TirloUsbFirmwareCollectionTest, SavedSetLoadsBackInOrder) {
  auto set = SetOf({{0x20, 3, 0xA}, {0x05, 2, 8}, {0x0C, 9, 1}});  // the last has no name
  const std::string path = test::TempPath("three.tirlousbfwset");
  set.SaveToFile(path);
  const Bytes bytes = test::ReadFileBytes(path);
  // 105 bytes of header and count, three images of 57518 and two names of 19 characters make
  // 172697.
  EXPECT_EQ(bytes.size(), 105u + 3 * 57518u + 19 + 19);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 33), TTirloUsbFirmwareCollection::kTextID);

  TTirloUsbFirmwareCollection loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.FileVersion(), 1);
  ASSERT_EQ(loaded.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const auto& a = set.get_Firmware(i);
    const auto& b = loaded.get_Firmware(i);
    EXPECT_EQ(std::memcmp(&a.FW(), &b.FW(), sizeof(TMSP430Firmware)), 0) << i;
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.DeviceGUID(), b.DeviceGUID());
    EXPECT_TRUE(b.Valid());
  }
  EXPECT_EQ(loaded.get_Firmware(2).Name(), "");
}

TEST(TirloUsbFirmwareCollectionTest, HeaderChecksNameFileOrResource) {
  auto set = SetOf({{0x20, 3, 1}});
  auto image = test::MakeImage(0x20, 3, 1);
  for (bool resource : {false, true}) {
    const std::string kind = resource ? "resource" : "file";
    // Version 2 is refused, while 0 and -3 load below, so lower versions than the current 1 are
    // let through.
    EXPECT_EQ(LoadError(test::SetFileBytes(set, 2), resource),
              "Invalid firmware collection " + kind + " version");
    EXPECT_EQ(LoadError(test::ImageFileBytes(*image), resource), "Invalid firmware collection " + kind);
    EXPECT_EQ(LoadError(test::SetFileBytes(set, 0), resource), "");
    EXPECT_EQ(LoadError(test::SetFileBytes(set, -3), resource), "");
  }
  EXPECT_THROW(TTirloUsbFirmwareCollection().LoadFromFile(test::TempPath("missing.set")), TFirmwareError);
}

TEST(TirloUsbFirmwareCollectionTest, CountZeroLoadsEmpty) {
  TTirloUsbFirmwareCollection set;
  set.LoadFromResource(test::SetFileBytes(TTirloUsbFirmwareCollection()));
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.FindById(0, 0), nullptr);
}

TEST(TirloUsbFirmwareCollectionTest, AnImageWithAWrongHeaderStopsTheRead) {
  auto set = SetOf({{0x20, 3, 1}, {0x05, 3, 1}});
  Bytes bytes = test::SetFileBytes(set);
  // The first image takes 57518 bytes plus its 19-character name, so the second begins at 57642.
  const size_t second = 105 + 57518 + 19;
  bytes[second + 97] = 3;  // the second image's version
  EXPECT_EQ(LoadError(bytes, true), "Invalid file version");
  // The version is put back so that the GUID is the one thing wrong.
  bytes[second + 97] = 2;
  bytes[second + 81] ^= 0xFF;  // the second image's GUID
  EXPECT_EQ(LoadError(bytes, true), "Invalid firmware file");
}

// Untrusted counts never reserve room or leave a place without an image.
TEST(TirloUsbFirmwareCollectionTest, LyingCountsFailCleanlyKeepingWholeImages) {
  auto set = SetOf({{0x20, 3, 1}, {0x05, 3, 1}});
  const Bytes good = test::SetFileBytes(set);
  struct Case {
    int32_t count;
    size_t size;
    int32_t kept;
  };
  // kept is the number of images read whole before the error. With just the last byte gone, the
  // second image lacks one character of its name and is dropped entirely, so kept is 1.
  const Case cases[] = {
      {0x7FFFFFFF, good.size(), 2},  // huge count, stream ends after two images
      {-1, good.size(), 0},
      {2, good.size() - 1, 1},       // second image cut short
      {2, 105 + 57518 + 19 + 50, 1}, // second header cut short
      {1, 103, 0},                   // count itself cut short
  };
  for (const auto& c : cases) {
    Bytes bytes(good.begin(), good.begin() + static_cast<long>(c.size));
    // The count fills bytes 101 to 104. At size 103 this copy would write past the end of the
    // vector, so it is left out.
    if (c.size >= 105) std::memcpy(&bytes[101], &c.count, 4);
    TTirloUsbFirmwareCollection loaded;
    EXPECT_THROW(loaded.LoadFromResource(bytes), TFirmwareError) << c.count << "/" << c.size;
    ASSERT_EQ(loaded.Count(), c.kept) << c.count << "/" << c.size;
    for (int32_t i = 0; i < loaded.Count(); ++i) EXPECT_TRUE(loaded.get_Firmware(i).Valid());
  }
}

}  // namespace
}  // namespace tirlo
