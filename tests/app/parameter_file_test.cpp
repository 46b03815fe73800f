/*
 * Checks the per-device parameter file by writing entries and reading them back, by looking at the
 * text on disk, and by reading hand-written damaged files. Each test works in an empty folder, and
 * a TParameterFile finds a device's file there by its serial number.
 */
#include "app/parameter_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tirlo {
namespace {

class ParameterFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id keep runs that happen at the same time apart.
    fFolder = std::filesystem::path(testing::TempDir()) /
              ("params_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(fFolder);
    std::filesystem::create_directories(fFolder);
    // Must match the file name in WriteRaw, or the damaged files would never be read.
    fSerial.b = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  void TearDown() override { std::filesystem::remove_all(fFolder); }

  // Goes past TParameterFile to write text it would not produce. Each call replaces the whole
  // file.
  void WriteRaw(const std::string& text) { std::ofstream(fFolder / "1-2-3-4-5-6-7-8.ini") << text; }

  std::filesystem::path fFolder;
  TSerialNum fSerial;
};

TEST_F(ParameterFileTest, ReadingAMissingFileGivesStepZeroAndCreatesNothing) {
  TParameterFile file(fFolder);
  EXPECT_EQ(file.ReadUpdateStep(fSerial), 0);
  EXPECT_EQ(file.ReadDoNotStoreParameters(fSerial), false);
  EXPECT_FALSE(file.ReadCalibration(fSerial));
  EXPECT_TRUE(std::filesystem::is_empty(fFolder));
}

TEST_F(ParameterFileTest, NamedAfterTheSerialNumber) {
  TParameterFile file(fFolder);
  // Left as constructed, it has eight bytes of 255, which the file name shows.
  TSerialNum empty;
  file.WriteUpdateStep(empty, 3);
  EXPECT_TRUE(std::filesystem::exists(fFolder / "255-255-255-255-255-255-255-255.ini"));
  EXPECT_EQ(file.ReadUpdateStep(empty), 3);
}

TEST_F(ParameterFileTest, EntriesRoundTripAndKeepEachOther) {
  TParameterFile file(fFolder);
  TCalibrationBytes block{};
  // The cast wraps at i = 16: the 20 bytes run from F0 to FF and then from 00 to 03, which covers
  // high values as well as leading zeros in the hex text.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xF0 + i);
  // Three writes go to one file; each must keep the entries written before it.
  ASSERT_TRUE(file.WriteDoNotStoreParameters(fSerial, true));
  ASSERT_TRUE(file.WriteCalibration(fSerial, block));
  file.WriteUpdateStep(fSerial, 5);
  EXPECT_EQ(file.ReadUpdateStep(fSerial), 5);
  EXPECT_EQ(file.ReadDoNotStoreParameters(fSerial), true);
  EXPECT_EQ(file.ReadCalibration(fSerial), block);

  std::ifstream in(file.PathFor(fSerial));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Device]"), std::string::npos);
  EXPECT_NE(text.find("Calibration=F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF00010203"), std::string::npos);
  EXPECT_NE(text.find("DoNotStoreParameters=1"), std::string::npos);
}

TEST_F(ParameterFileTest, DamagedEntriesReadAsMissing) {
  TParameterFile file(fFolder);
  WriteRaw("[Device]\nUpdateStep=abc\nCalibration=00112233445566778899AABBCCDDEEFF001122\n");
  EXPECT_EQ(file.ReadUpdateStep(fSerial), 0);
  EXPECT_FALSE(file.ReadCalibration(fSerial));  // 19 bytes
  // This block has the right length of 20 bytes, so only the ZZ spoils it. The step shows that
  // hexadecimal is accepted.
  WriteRaw("[Device]\nUpdateStep=0x4\nCalibration=ZZ112233445566778899AABBCCDDEEFF00112233\n");
  EXPECT_EQ(file.ReadUpdateStep(fSerial), 4);
  EXPECT_FALSE(file.ReadCalibration(fSerial));
}

}  // namespace
}  // namespace tirlo
