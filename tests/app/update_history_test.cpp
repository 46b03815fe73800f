#include "app/update_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include "platform/simulated_time.h"

namespace tirlo {
namespace {

using namespace std::chrono_literals;

THistoryRecord Sensor(std::string serial = "1-2-3-4-5-6-7-8") {
  THistoryRecord r;
  r.Kind = "sensor";
  r.Model = "Optical sensor 3";
  r.Serial = std::move(serial);
  r.VersionHW = 3;
  r.FromVersion = 9;
  r.ToVersion = 10;
  r.Image = "SENSOR_235_FIRMWARE";
  return r;
}

TUpdateResult Outcome(TUpdateOutcome outcome, TUpdateFailure reason = TUpdateFailure::None) {
  return {outcome, reason, 0, {}};
}

class UpdateHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    fFolder = std::filesystem::path(testing::TempDir()) /
              ("history_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(fFolder);
    std::filesystem::create_directories(fFolder);
    fFile = fFolder / kHistoryFileName;
  }
  void TearDown() override { std::filesystem::remove_all(fFolder); }

  // A program's history whose clocks the test moves.
  TUpdateHistory History(std::string program = "window", size_t limit = kHistoryLimit) {
    return TUpdateHistory(fFile, std::move(program), limit, [this] { return fNow; }, [this] { return fSteady; });
  }
  void Pass(std::chrono::milliseconds time) {
    fNow += time;
    fSteady += time;
  }
  THistoryRead ReadBack() const {
    auto read = TUpdateHistory::Read(fFile);
    EXPECT_TRUE(read);
    return read ? *read : THistoryRead{};
  }
  std::string Bytes() const {
    std::ifstream in(fFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void WriteBytes(const std::string& bytes) const { std::ofstream(fFile, std::ios::binary) << bytes; }

  std::filesystem::path fFolder, fFile;
  THistoryTime fNow = THistoryTime{std::chrono::sys_days{std::chrono::year{2025} / 12 / 16}} + 10h;
  TSeamTime fSteady{};
};

TEST_F(UpdateHistoryTest, AttemptIsWrittenAtItsStartAndCompletedAtItsEnd) {
  TUpdateHistory history = History("terminal");
  ASSERT_TRUE(history.Begin(Sensor()));
  THistoryRead started = ReadBack();
  ASSERT_EQ(started.Records.size(), 1u);
  EXPECT_EQ(started.Records[0].Result, THistoryResult::Interrupted);
  EXPECT_FALSE(started.Records[0].Ended);

  Pass(12345ms);
  TUpdateResult failed{TUpdateOutcome::Failed, TUpdateFailure::KeyRefused, 31, {}};
  ASSERT_TRUE(history.End("1-2-3-4-5-6-7-8", failed));
  THistoryRead read = ReadBack();
  EXPECT_TRUE(read.Problems.empty());
  EXPECT_EQ(read.Lines, 2u);
  ASSERT_EQ(read.Records.size(), 1u);
  const THistoryRecord& r = read.Records[0];
  EXPECT_EQ(r.Program, "terminal");
  EXPECT_EQ(r.Kind, "sensor");
  EXPECT_EQ(r.Model, "Optical sensor 3");
  EXPECT_EQ(r.Serial, "1-2-3-4-5-6-7-8");
  EXPECT_EQ(r.VersionHW, 3);
  EXPECT_EQ(r.FromVersion, 9);
  EXPECT_EQ(r.ToVersion, 10);
  EXPECT_EQ(r.Image, "SENSOR_235_FIRMWARE");
  EXPECT_EQ(HistoryTimeText(r.Started), "2025-12-16T10:00:00.000Z");
  EXPECT_EQ(r.Result, THistoryResult::Failed);
  EXPECT_EQ(r.Reason, "device key refused");
  EXPECT_EQ(r.SeamError, 31u);
  EXPECT_EQ(r.DurationMs, 12345);
  EXPECT_EQ(Bytes().back(), '\n');
}

// A later run resumes what an earlier one left interrupted (killed, or
// stopped in the bootloader), and completes it; a failed attempt, which
// left the object running its firmware, is never resumed.
TEST_F(UpdateHistoryTest, ResumeCompletesTheInterruptedAttemptOfAnEarlierRun) {
  History().Begin(Sensor("1-1-1-1-1-1-1-1"));  // killed: no end
  {
    TUpdateHistory run = History();
    run.Begin(Sensor("2-2-2-2-2-2-2-2"));
    run.End("2-2-2-2-2-2-2-2", Outcome(TUpdateOutcome::Failed, TUpdateFailure::WriteBlock));
    run.Begin(Sensor("3-3-3-3-3-3-3-3"));
    run.End("3-3-3-3-3-3-3-3", Outcome(TUpdateOutcome::Failed, TUpdateFailure::EnterBootloader));
  }
  EXPECT_EQ(ReadBack().Records[1].Result, THistoryResult::Interrupted);
  EXPECT_EQ(ReadBack().Records[1].Reason, "block write failed");
  EXPECT_EQ(ReadBack().Records[2].Result, THistoryResult::Failed);

  Pass(1h);
  TUpdateHistory later = History("terminal");
  for (const char* serial : {"1-1-1-1-1-1-1-1", "2-2-2-2-2-2-2-2", "3-3-3-3-3-3-3-3"}) {
    THistoryRecord found = Sensor(serial);
    found.FromVersion.reset();
    ASSERT_TRUE(later.Resume(serial, &found));
    ASSERT_TRUE(later.End(serial, Outcome(TUpdateOutcome::Succeeded)));
  }
  THistoryRead read = ReadBack();
  EXPECT_TRUE(read.Problems.empty());
  ASSERT_EQ(read.Records.size(), 4u);
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(read.Records[i].Result, THistoryResult::Updated) << i;
    EXPECT_EQ(read.Records[i].Program, "window");
    EXPECT_EQ(read.Records[i].ResumedBy, "terminal");
    EXPECT_EQ(read.Records[i].DurationMs, 3600000);
    EXPECT_TRUE(read.Records[i].Reason.empty());
  }
  EXPECT_EQ(read.Records[2].Result, THistoryResult::Failed);
  EXPECT_EQ(read.Records[3].Serial, "3-3-3-3-3-3-3-3");
  EXPECT_FALSE(read.Records[3].FromVersion);
  EXPECT_EQ(read.Records[3].Result, THistoryResult::Updated);
}

TEST_F(UpdateHistoryTest, EachAttemptOfAnObjectGetsItsOwnOutcome) {
  TUpdateHistory history = History();
  history.Begin(Sensor());
  history.End("1-2-3-4-5-6-7-8", Outcome(TUpdateOutcome::Failed, TUpdateFailure::KeyRefused));
  history.Begin(Sensor());
  history.End("1-2-3-4-5-6-7-8", Outcome(TUpdateOutcome::Succeeded));
  THistoryRead read = ReadBack();
  ASSERT_EQ(read.Records.size(), 2u);
  EXPECT_NE(read.Records[0].Id, read.Records[1].Id);
  EXPECT_EQ(read.Records[0].Result, THistoryResult::Failed);
  EXPECT_EQ(read.Records[1].Result, THistoryResult::Updated);
}

TEST_F(UpdateHistoryTest, OutcomeWithoutAnAttemptWritesNothing) {
  TUpdateHistory history = History();
  EXPECT_TRUE(history.End("1-2-3-4-5-6-7-8", Outcome(TUpdateOutcome::Succeeded)));
  EXPECT_TRUE(history.Resume("1-2-3-4-5-6-7-8", nullptr));
  EXPECT_FALSE(std::filesystem::exists(fFile));
}

// A failed restore is retried at the next plug-in, perhaps by a new run.
TEST_F(UpdateHistoryTest, FailedRestoreIsCompletedByTheRetry) {
  History().Begin(Sensor());
  History().End("1-2-3-4-5-6-7-8", {TUpdateOutcome::RestoreFailed, TUpdateFailure::None, 31, {}});
  EXPECT_EQ(ReadBack().Records[0].Result, THistoryResult::RestoreFailed);
  EXPECT_EQ(ReadBack().Records[0].SeamError, 31u);
  History().End("1-2-3-4-5-6-7-8", Outcome(TUpdateOutcome::Succeeded));
  ASSERT_EQ(ReadBack().Records.size(), 1u);
  EXPECT_EQ(ReadBack().Records[0].Result, THistoryResult::Updated);
  EXPECT_EQ(ReadBack().Records[0].SeamError, 0u);
}

// The last end line says it all: nothing of an earlier end stays.
TEST_F(UpdateHistoryTest, LaterEndReplacesTheEarlierOne) {
  TUpdateHistory history = History();
  history.Begin(Sensor());
  history.End("1-2-3-4-5-6-7-8", {TUpdateOutcome::Failed, TUpdateFailure::Disconnected, 31, {}});
  history.End("1-2-3-4-5-6-7-8", Outcome(TUpdateOutcome::Succeeded));
  THistoryRecord r = ReadBack().Records.at(0);
  EXPECT_EQ(r.Result, THistoryResult::Updated);
  EXPECT_EQ(r.Reason, "");
  EXPECT_EQ(r.SeamError, 0u);
}

// A write cut short by a crash leaves part of a line at the end: it is
// reported and dropped, and the next record starts on a line of its own.
TEST_F(UpdateHistoryTest, TornLastLineIsReportedAndTheNextRecordStartsOnANewLine) {
  History().Begin(Sensor());
  std::string whole = Bytes();
  WriteBytes(whole + whole.substr(0, whole.size() / 2));
  THistoryRead torn = ReadBack();
  EXPECT_TRUE(torn.TornLastLine);
  ASSERT_EQ(torn.Problems.size(), 1u);
  EXPECT_EQ(torn.Problems[0], "line 2: cut short (a write that did not end), dropped");
  EXPECT_EQ(torn.Records.size(), 1u);

  History().Begin(Sensor("9-9-9-9-9-9-9-9"));
  THistoryRead read = ReadBack();
  EXPECT_FALSE(read.TornLastLine);
  EXPECT_EQ(read.Records.size(), 2u);
  ASSERT_EQ(read.Problems.size(), 1u);
  EXPECT_EQ(read.Problems[0], "line 2: not JSON, dropped");
}

TEST_F(UpdateHistoryTest, BadLinesAreDroppedWithTheirReasonAndTheOthersKept) {
  const std::string start =
      R"({"attempt":"a","event":"start","started":"2025-12-16T10:00:00.000Z","program":"window",)"
      R"("kind":"sensor","serial":"1-2-3-4-5-6-7-8","hardware_version":"0x0003","to_version":"0x000A"})";
  struct TCase {
    const char* Line;
    const char* Why;
  };
  const TCase cases[] = {
      {"garbage", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"event":"end"})", "no attempt id"},
      {R"({"attempt":"a"})", "no event"},
      {R"({"attempt":"a","event":"explode"})", "unknown event"},
      {R"({"attempt":"b","event":"end","ended":"2025-12-16","result":"updated"})", "no start for the attempt"},
      {R"({"attempt":"a","event":"end","ended":"2025-12-16","result":"maybe"})", "bad \"result\""},
      {R"({"attempt":"a","event":"end","ended":"2025-13-16","result":"updated"})", "bad \"ended\""},
      {R"({"attempt":"a","event":"end","ended":"2025-12-16","result":"failed","seam_error":-1})", "bad \"seam_error\""},
      {R"({"attempt":"a","event":"resume","resumed":"2025-12-16"})", "no \"program\""},
      {R"({"attempt":"c","event":"start","started":"2025-12-16","program":"window","kind":"sensor","serial":"s",)"
       R"("hardware_version":"0x10000","to_version":"0x000A"})",
       "bad \"hardware_version\""},
      {R"({"attempt":"c","event":"start","started":"2025-12-16","program":"window","kind":"sensor","serial":7,)"
       R"("hardware_version":"0x1","to_version":"0x000A"})",
       "bad \"serial\""},
      {R"({"attempt":"c","event":"start","started":"2025-12-16","program":"window","kind":"sensor","serial":"s",)"
       R"("hardware_version":"0x1","to_version":"0x000A","index":300})",
       "bad \"index\""},
  };
  for (const TCase& c : cases) {
    THistoryRead read = ReadHistory(start + "\n" + c.Line + "\n");
    ASSERT_EQ(read.Records.size(), 1u) << c.Line;
    EXPECT_EQ(read.Records[0].Result, THistoryResult::Interrupted) << c.Line;
    ASSERT_EQ(read.Problems.size(), 1u) << c.Line;
    EXPECT_EQ(read.Problems[0], std::string("line 2: ") + c.Why + ", dropped") << c.Line;
    EXPECT_FALSE(read.TornLastLine);
  }
  THistoryRead twice = ReadHistory(start + "\n" + start + "\n");
  ASSERT_EQ(twice.Problems.size(), 1u);
  EXPECT_EQ(twice.Problems[0], "line 2: attempt started twice, dropped");
}

// The journal keeps the newest attempts: past a tenth more it is rewritten
// with them alone, their resumes and ends kept, its bad lines left behind.
TEST_F(UpdateHistoryTest, CompactionKeepsTheNewestAttemptsWithTheirEnds) {
  TUpdateHistory history = History("window", 10);
  for (int i = 0; i < 11; ++i) {
    std::string serial = "1-1-1-1-1-1-1-" + std::to_string(i);
    history.Begin(Sensor(serial));
    Pass(1s);
    history.End(serial, Outcome(TUpdateOutcome::Failed, TUpdateFailure::Disconnected));
  }
  std::ofstream(fFile, std::ios::binary | std::ios::app) << "not a record\n";
  history.Resume("1-1-1-1-1-1-1-10", nullptr);
  EXPECT_EQ(ReadBack().Records.size(), 11u);  // a tenth more is let in

  history.Begin(Sensor("2-2-2-2-2-2-2-2"));
  THistoryRead read = ReadBack();
  EXPECT_TRUE(read.Problems.empty());
  ASSERT_EQ(read.Records.size(), 10u);
  EXPECT_EQ(read.Records.front().Serial, "1-1-1-1-1-1-1-2");
  EXPECT_EQ(read.Records.back().Serial, "2-2-2-2-2-2-2-2");
  EXPECT_EQ(read.Records[0].Reason, "disconnected");
  EXPECT_EQ(read.Records[0].DurationMs, 1000);
  EXPECT_EQ(read.Records[8].ResumedBy, "window");
  EXPECT_FALSE(read.Records[8].Ended);
  EXPECT_EQ(read.Lines, 10u + 8u + 1u);  // starts, ends, and the resume that undid an end
  EXPECT_FALSE(std::filesystem::exists(fFolder / "history.jsonl.tmp"));

  // What was compacted is still what the writer goes on with.
  history.End("1-1-1-1-1-1-1-10", Outcome(TUpdateOutcome::Succeeded));
  EXPECT_EQ(ReadBack().Records[8].Result, THistoryResult::Updated);
}

// A bootloader that keeps failing adds a resume and an end each time it is
// found again: the journal stays within its bound all the same.
TEST_F(UpdateHistoryTest, ResumesAndEndsAloneKeepTheJournalBounded) {
  const std::string serial = "1-2-3-4-5-6-7-8";
  TUpdateHistory history = History("window", 10);
  ASSERT_TRUE(history.Begin(Sensor()));
  size_t longest = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(history.Resume(serial, nullptr));
    ASSERT_TRUE(history.End(serial, Outcome(TUpdateOutcome::Failed, TUpdateFailure::WriteBlock)));
    longest = std::max(longest, ReadBack().Lines);
  }
  EXPECT_LE(longest, 4u * 11u);
  THistoryRead read = ReadBack();
  EXPECT_TRUE(read.Problems.empty());
  ASSERT_EQ(read.Records.size(), 1u);
  EXPECT_EQ(read.Records[0].Result, THistoryResult::Interrupted);
  EXPECT_EQ(read.Records[0].Reason, "block write failed");
}

// A step of the system clock during an update changes the times written,
// not the duration, which the steady clock measures within the run.
TEST_F(UpdateHistoryTest, DurationWithinARunIgnoresStepsOfTheSystemClock) {
  for (std::chrono::hours step : {-1h, 24h}) {
    TUpdateHistory history = History();
    ASSERT_TRUE(history.Begin(Sensor()));
    fNow += step;
    Pass(5s);
    ASSERT_TRUE(history.End("1-2-3-4-5-6-7-8", Outcome(TUpdateOutcome::Succeeded)));
    EXPECT_EQ(ReadBack().Records.back().DurationMs, 5000) << step.count();
  }
}

// The window and the terminal program each keep a history of one journal:
// each goes by what the other wrote since its own last line, whichever of
// them began the attempt.
TEST_F(UpdateHistoryTest, TwoProgramsOnOneJournalGoByWhatTheOtherWrote) {
  const std::string serial = "1-2-3-4-5-6-7-8";
  for (auto [first, second] : {std::pair{"window", "terminal"}, std::pair{"terminal", "window"}}) {
    std::filesystem::remove(fFile);
    TUpdateHistory stopped = History(first), resumes = History(second);
    ASSERT_TRUE(resumes.Begin(Sensor()));
    ASSERT_TRUE(resumes.End(serial, Outcome(TUpdateOutcome::Succeeded)));
    // An attempt stops in the bootloader: the other program, which closed
    // the object's attempt before, resumes this one.
    ASSERT_TRUE(stopped.Begin(Sensor()));
    ASSERT_TRUE(stopped.End(serial, Outcome(TUpdateOutcome::Failed, TUpdateFailure::Disconnected)));
    THistoryRecord found = Sensor();
    found.FromVersion.reset();
    ASSERT_TRUE(resumes.Resume(serial, &found));
    ASSERT_TRUE(resumes.End(serial, Outcome(TUpdateOutcome::Succeeded)));
    // What the other closed is not reopened.
    ASSERT_TRUE(stopped.End(serial, Outcome(TUpdateOutcome::Failed, TUpdateFailure::Disconnected)));
    ASSERT_TRUE(stopped.Resume(serial, nullptr));

    THistoryRead read = ReadBack();
    EXPECT_TRUE(read.Problems.empty()) << first;
    EXPECT_EQ(read.Lines, 6u) << first;
    ASSERT_EQ(read.Records.size(), 2u) << first;
    EXPECT_EQ(read.Records[1].Program, first);
    EXPECT_EQ(read.Records[1].ResumedBy, second);
    EXPECT_EQ(read.Records[1].Result, THistoryResult::Updated) << first;
  }
}

// Each program compacts the journal in turn; the other reads the new file
// and goes on from it.
TEST_F(UpdateHistoryTest, CompactionByOneProgramIsTakenUpByTheOther) {
  TUpdateHistory window = History("window", 4), terminal = History("terminal", 4);
  for (int i = 0; i < 20; ++i) {
    const std::string serial = "1-1-1-1-1-1-1-" + std::to_string(i);
    TUpdateHistory& begins = i % 2 ? window : terminal;
    TUpdateHistory& ends = i % 2 ? terminal : window;
    ASSERT_TRUE(begins.Begin(Sensor(serial)));
    ASSERT_TRUE(ends.End(serial, Outcome(TUpdateOutcome::Failed, TUpdateFailure::Disconnected)));
    ASSERT_TRUE(begins.Resume(serial, nullptr));
    ASSERT_TRUE(ends.End(serial, Outcome(TUpdateOutcome::Succeeded)));
  }
  THistoryRead read = ReadBack();
  EXPECT_TRUE(read.Problems.empty());
  ASSERT_GE(read.Records.size(), 4u);
  EXPECT_EQ(read.Records.back().Serial, "1-1-1-1-1-1-1-19");
  for (const THistoryRecord& r : read.Records) {
    EXPECT_EQ(r.Result, THistoryResult::Updated) << r.Serial;
    EXPECT_EQ(r.ResumedBy, r.Program) << r.Serial;
  }
}

#ifndef _WIN32
// Two programs write one journal at the same time, each compacting it when
// it is past its small limit: no line of either is lost. Each checks its
// attempt right after its end: when it is still there (the other has not
// begun ten since), it is updated.
TEST_F(UpdateHistoryTest, TwoProcessesWritingAndCompactingLoseNothing) {
  auto run = [this](const char* program, const std::string& tag) {
    TUpdateHistory history(fFile, program, 10);
    int lost = 0;
    for (int i = 0; i < 150; ++i) {
      const std::string serial = tag + std::to_string(i);
      bool written = history.Begin(Sensor(serial)) && history.End(serial, Outcome(TUpdateOutcome::Succeeded));
      std::optional<THistoryRead> read = TUpdateHistory::Read(fFile);
      if (!written || !read) ++lost;
      for (const THistoryRecord& r : read ? read->Records : std::vector<THistoryRecord>{})
        if (r.Serial == serial && r.Result != THistoryResult::Updated) ++lost;
    }
    return lost;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(run("terminal", "2-2-2-2-2-2-2-"), 100));
  int lost = run("window", "1-1-1-1-1-1-1-");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(lost, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  THistoryRead read = ReadBack();
  EXPECT_TRUE(read.Problems.empty()) << read.Problems.front();
  EXPECT_LE(read.Records.size(), 11u);
  for (const THistoryRecord& r : read.Records) EXPECT_EQ(r.Result, THistoryResult::Updated) << r.Serial;
  // The journal and its lock file: no temporary file stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fFolder), {}), 2);
}
#endif

TEST_F(UpdateHistoryTest, TextThatIsNotUtf8IsWrittenReplaced) {
  THistoryRecord odd = Sensor();
  odd.Model = "model \xFF\xFE";
  ASSERT_TRUE(History().Begin(odd));
  THistoryRead read = ReadBack();
  ASSERT_EQ(read.Records.size(), 1u);
  EXPECT_EQ(read.Records[0].Model, "model \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HistoryTimeTest, TimesReadInFullOrShortened) {
  struct TCase {
    const char* Text;
    const char* Read;  // null: refused
  };
  const TCase cases[] = {
      {"2025-12-16T10:47:03.123Z", "2025-12-16T10:47:03.123Z"},
      {"2025-12-16", "2025-12-16T00:00:00.000Z"},
      {"2025-12-16T10:47", "2025-12-16T10:47:00.000Z"},
      {"2025-12-16 10:47:03", "2025-12-16T10:47:03.000Z"},
      {"2024-02-29", "2024-02-29T00:00:00.000Z"},
      {"2025-02-29", nullptr},
      {"2025-12-16T24:00", nullptr},
      {"2025-12-16T10:60", nullptr},
      {"2025-1-16", nullptr},
      {"2025-12-16T10", nullptr},
      {"2025-12-16T10:47:03.1", nullptr},
      {"2025-12-16x", nullptr},
      {"", nullptr},
  };
  for (const TCase& c : cases) {
    std::optional<THistoryTime> time = ParseHistoryTime(c.Text);
    if (!c.Read) {
      EXPECT_FALSE(time) << c.Text;
      continue;
    }
    ASSERT_TRUE(time) << c.Text;
    EXPECT_EQ(HistoryTimeText(*time), c.Read);
  }
}

}  // namespace
}  // namespace tirlo
