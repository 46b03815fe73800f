#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/file_lock.h"

namespace tirlo {
namespace {

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = std::filesystem::temp_directory_path() /
           ("tirlo_durable_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(fDir);
    std::filesystem::create_directories(fDir);
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  static std::string Text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  size_t FilesIn() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(fDir), {}));
  }

  std::filesystem::path fDir;
};

#ifndef _WIN32
// Writers that replace one file at the same time each use a temporary file
// of their own: every replacement succeeds and leaves one whole text. (On
// Windows a move over a file that another move is replacing may be refused
// for the moment; the journal's writers take turns there as everywhere.)
TEST_F(DurableFileTest, ReplacementsAtTheSameTimeEachLeaveAWholeFile) {
  const std::filesystem::path file = fDir / "journal";
  const std::string texts[] = {std::string(5000, 'a'), std::string(10, 'b')};
  int failures[2] = {0, 0};
  auto replace = [&](int writer) {
    for (int i = 0; i < 100; ++i)
      if (!ReplaceFileDurably(file, texts[writer])) ++failures[writer];
  };
  std::thread other(replace, 1);
  replace(0);
  other.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  std::string left = Text(file);
  EXPECT_TRUE(left == texts[0] || left == texts[1]) << left.size();
  EXPECT_EQ(FilesIn(), 1u);  // no temporary file stays
}
#endif

// Holders of the lock take turns: a count read, raised and written back
// under it loses no step, whichever thread (or process) holds it.
TEST_F(DurableFileTest, FileLockLetsOneHolderInAtATime) {
  const std::filesystem::path lock = fDir / "journal.lock", count = fDir / "count";
  std::ofstream(count) << 0;
  bool held[2] = {true, true};
  auto raise = [&](int holder) {
    for (int i = 0; i < 200; ++i) {
      TFileLock locked(lock, std::chrono::minutes(1));
      held[holder] = held[holder] && locked.Held();
      std::string text = Text(count);
      int n = text.empty() ? -10000 : std::stoi(text);  // empty: caught while another wrote
      std::ofstream(count, std::ios::trunc) << n + 1;
    }
  };
  std::thread other(raise, 1);
  raise(0);
  other.join();
  EXPECT_TRUE(held[0] && held[1]);
  EXPECT_EQ(Text(count), "400");
  EXPECT_TRUE(std::filesystem::exists(lock));
}

// A holder that keeps the lock (a program stopped in its write) is waited
// for as long as the patience only.
TEST_F(DurableFileTest, FileLockHeldElsewhereIsGivenUpAfterThePatience) {
  const std::filesystem::path lock = fDir / "journal.lock";
  {
    TFileLock first(lock, std::chrono::milliseconds(0));
    ASSERT_TRUE(first.Held());
    TFileLock second(lock, std::chrono::milliseconds(20));
    EXPECT_FALSE(second.Held());
  }
  TFileLock after(lock, std::chrono::milliseconds(0));
  EXPECT_TRUE(after.Held());
  TFileLock missing(fDir / "missing" / "journal.lock", std::chrono::milliseconds(0));
  EXPECT_FALSE(missing.Held());
}

}  // namespace
}  // namespace tirlo
