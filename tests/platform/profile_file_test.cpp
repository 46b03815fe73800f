/*
 * Writes and reads entries of small ini files in a folder that each test makes and removes for
 * itself. Reads have three outcomes: the stored value, the caller's fallback when the file,
 * section or entry is missing, and no value at all when the file can't be read. Writes report
 * failure through their result, and a successful one must keep the other entries.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tirlo {
namespace {

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = std::filesystem::temp_directory_path() /
           ("tirlo_profile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left under the same name.
    std::filesystem::remove_all(fDir);
    std::filesystem::create_directories(fDir);
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }
  std::filesystem::path fDir;
};

TEST_F(ProfileFileTest, MissingFileReadsTheFallbackAndIsNotCreated) {
  auto file = fDir / "1-2-3.ini";
  EXPECT_EQ(ReadProfileString(file, "Device", "UpdateStep", "0"), "0");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ProfileFileTest, WritesKeepOtherEntriesAndLeaveNoTemporaryFile) {
  auto file = fDir / "dev.ini";
  ASSERT_TRUE(WriteProfileString(file, "Device", "UpdateStep", "1"));
  ASSERT_TRUE(WriteProfileString(file, "Device", "Calibration", "00FF"));
  // Replaces the first value in place of adding a second entry, and must leave Calibration alone.
  ASSERT_TRUE(WriteProfileString(file, "Device", "UpdateStep", "2"));
  EXPECT_EQ(ReadProfileString(file, "Device", "UpdateStep", "0"), "2");
  EXPECT_EQ(ReadProfileString(file, "Device", "Calibration", ""), "00FF");
  // The same key in another section doesn't match, so the fallback comes back.
  EXPECT_EQ(ReadProfileString(file, "Other", "UpdateStep", "x"), "x");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fDir), {}), 1);  // no temporary file stays
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Device]"), std::string::npos);
  EXPECT_NE(text.find("UpdateStep=2\n"), std::string::npos);
}

TEST_F(ProfileFileTest, ReadsEntriesWrittenWithOrWithoutSpaces) {
  auto file = fDir / "spaced.ini";
  // Written by hand, since WriteProfileString puts no spaces around the equals sign.
  std::ofstream(file) << "[Device]\nUpdateStep = 3\nCalibration=00AA\n";
  EXPECT_EQ(ReadProfileString(file, "Device", "UpdateStep", "0"), "3");
  EXPECT_EQ(ReadProfileString(file, "device", "calibration", ""), "00AA") << "names ignore letter case";
}

TEST_F(ProfileFileTest, UnwritableFolderFailsWithoutThrowing) {
  EXPECT_FALSE(WriteProfileString(fDir / "missing" / "dev.ini", "Device", "UpdateStep", "1"));
}

TEST_F(ProfileFileTest, UnreadableFileGivesNothing) {
  auto file = fDir / "dir.ini";
  std::filesystem::create_directories(file);  // a folder where the file should be
  // No value instead of the fallback "0": a caller can tell an unreadable file from a missing
  // entry.
  EXPECT_EQ(ReadProfileString(file, "Device", "UpdateStep", "0"), std::nullopt);
  EXPECT_FALSE(WriteProfileString(file, "Device", "UpdateStep", "1"));
}

}  // namespace
}  // namespace tirlo
