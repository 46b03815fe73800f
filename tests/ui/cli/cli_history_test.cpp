// The history command, and what the terminal program's updates record on
// simulated machines whose runs share a data folder: updates listed newest
// first, one interrupted and resumed by the next run, runs killed at random
// points.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/update_history.h"
#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"
#include "ui/support/run_program.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

// Runs update and history on simulated devices and checks the journal that links separate runs. A
// simulated device starts afresh from its scenario each time, so what one run leaves for the next
// is in the data folder; a test that continues an update therefore writes a second scenario
// describing the device as the first run left it. Scenario() writes these files, RunCliWith() or a
// child process performs the update, and History() reads the attempts back as JSON. The journal
// holds one JSON object per line, and the start and end of an update share an attempt id.
constexpr const char* kSensorSerial = "33-67-33-4-49-50-51-60";
constexpr const char* kControllerSerial = "33-67-15-4-49-50-51-52";
constexpr const char* kTargetSerial = "78-84-13-6-49-50-51-68";

// Entries of `extra` are applied last, so they replace a default or add a field:
// {"firmware_version", "none"} turns the same sensor into one waiting in its bootloader and keeps
// its serial number and calibration.
json Sensor(json extra = json::object()) {
  json d = {{"id", "sensor"},         {"kind", "sensor"},       {"hardware_version", 3},
            {"firmware_version", 9},  {"serial", kSensorSerial}, {"calibration", "0030000000300000003000000030000032000000"}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

json Network() {
  json target = {{"index", 4}, {"product_id", 12}, {"hardware_version", 5}, {"firmware_version", "0x000C"},
                 {"serial", kTargetSerial}};
  // json::array keeps the single target in a list; plain braces around one json may be taken for
  // that json itself.
  return {{"id", "nc"},         {"kind", "network_controller"}, {"hardware_version", 3}, {"firmware_version", 6},
          {"serial", kControllerSerial}, {"targets", json::array({target})}};
}

class CliHistoryTest : public CliTest {
 protected:
  // A scenario whose runs keep their data in the folder "data" beside it.
  std::string Scenario(json devices, json actions = json::array(), std::string_view name = "scenario.json") {
    // Added after the caller's own actions, this ends a hanging run at 30 s with exit code 10.
    actions.push_back({{"at_ms", 30000}, {"do", "quit"}, {"exit_code", 10}});
    return WriteScenario({{"data_folder", "data"}, {"devices", devices}, {"actions", actions}}, name);
  }
  std::filesystem::path Journal() const { return fFolder / "data" / "TirloFwUpd" / "history.jsonl"; }
  // The options are appended to the command, for example {"--since", "2999-01-01"}. Standard error
  // has to stay empty, since with --json the journal's problems belong in the document. Parsing
  // without exceptions turns output that is not JSON into a discarded value instead of throwing
  // here.
  json History(const std::string& scenario, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"history", "--json", "--simulate", scenario};
    args.insert(args.end(), options.begin(), options.end());
    TCliResult r = RunCliWith(args);
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_TRUE(r.Err.empty()) << r.Err;
    return json::parse(r.Out, nullptr, false);
  }
};

TEST_F(CliHistoryTest, UpdatesAreRecordedAndListedNewestFirst) {
  std::string scenario = Scenario(json::array({Sensor(), Network()}));
  // The order of the two runs matters: the sensor goes first, so the target's attempt is the newer
  // one and comes at index 0 below.
  EXPECT_EQ(RunCliWith({"update", "--serial", kSensorSerial, "--simulate", scenario}).Code, kExitOk);
  EXPECT_EQ(RunCliWith({"update", "--serial", kTargetSerial, "--simulate", scenario}).Code, kExitOk);

  json history = History(scenario);
  EXPECT_EQ(history["journal"], Journal().string());
  EXPECT_EQ(history["problems"], json::array());
  ASSERT_EQ(history["attempts"].size(), 2u);
  const json& target = history["attempts"][0];
  EXPECT_EQ(target["program"], "terminal");
  EXPECT_EQ(target["kind"], "network target");
  EXPECT_EQ(target["serial"], kTargetSerial);
  EXPECT_EQ(target["controller_serial"], kControllerSerial);
  EXPECT_EQ(target["index"], 4);
  EXPECT_EQ(target["hardware_version"], "0x0005");
  EXPECT_EQ(target["from_version"], "0x000C");
  EXPECT_EQ(target["to_version"], "0x000D");
  EXPECT_EQ(target["result"], "updated");
  // Fields that do not apply have to be present as null. The reference is const, and operator[] on
  // a const json with a missing key is undefined.
  EXPECT_EQ(target["reason"], nullptr);
  EXPECT_TRUE(target["duration_ms"].is_number_integer());
  const json& sensor = history["attempts"][1];
  EXPECT_EQ(sensor["kind"], "sensor");
  EXPECT_EQ(sensor["serial"], kSensorSerial);
  EXPECT_EQ(sensor["controller_serial"], nullptr);
  EXPECT_EQ(sensor["index"], nullptr);
  EXPECT_EQ(sensor["from_version"], "0x0009");
  EXPECT_EQ(sensor["to_version"], "0x000A");
  EXPECT_EQ(sensor["image"], "SENSOR_235_FIRMWARE");
  EXPECT_EQ(sensor["result"], "updated");
  // The times are UTC text of fixed width, so comparing them as strings compares them as times.
  // Equal times are allowed.
  EXPECT_LE(sensor["started"], target["started"]);

  TCliResult text = RunCliWith({"history", "--simulate", scenario});
  EXPECT_EQ(text.Code, kExitOk);
  EXPECT_NE(text.Out.find(std::string("terminal  network target ") + kTargetSerial + " at index 4 on " +
                          kControllerSerial + "  0x000C -> 0x000D  updated  "),
            std::string::npos)
      << text.Out;
  EXPECT_LT(text.Out.find("network target"), text.Out.find("sensor"));

  // A controller's serial number selects its targets' attempts.
  EXPECT_EQ(History(scenario, {"--serial", kControllerSerial})["attempts"].size(), 1u);
  EXPECT_EQ(History(scenario, {"--serial", kSensorSerial})["attempts"][0]["kind"], "sensor");
  // A valid date later than the attempts gives an empty list and is no error.
  EXPECT_EQ(History(scenario, {"--since", "2999-01-01"})["attempts"].size(), 0u);
  EXPECT_EQ(RunCliWith({"history", "--since", "2999-01-01", "--simulate", scenario}).Out, "No update recorded.\n");
  // A word that is no serial number and a day that does not exist, 30 February, are usage errors;
  // they are not treated as filters that match nothing.
  EXPECT_EQ(RunCliWith({"history", "--serial", "sensor", "--simulate", scenario}).Code, kExitUsage);
  EXPECT_EQ(RunCliWith({"history", "--since", "2025-02-30", "--simulate", scenario}).Code, kExitUsage);
}

// The first run ends with the sensor gone in the middle of its blocks; the
// next finds it in its bootloader, rewrites it and completes the attempt.
TEST_F(CliHistoryTest, InterruptedUpdateIsCompletedByTheNextRun) {
  // Ends the run as soon as it logs the lost device, well before the 30 s quit that Scenario()
  // adds.
  json lost = json::array({{{"after_line", "Device disconnected."}, {"do", "quit"}, {"exit_code", 10}}});
  std::string first = Scenario(json::array({Sensor({{"unplug_after_blocks", 100}})}), lost, "first.json");
  RunCliWith({"update", "--simulate", first});
  json interrupted = History(first)["attempts"];
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0]["result"], "interrupted");
  EXPECT_EQ(interrupted[0]["reason"], "disconnected");

  // The file has another name but lies in the same folder, so both scenarios share one data folder
  // and one journal.
  std::string second = Scenario(json::array({Sensor({{"firmware_version", "none"}})}), json::array(), "second.json");
  EXPECT_EQ(RunCliWith({"update", "--simulate", second, "--sim-report", ReportPath()}).Code, kExitOk);
  EXPECT_EQ(ReportDevice("sensor")["calibration"], "0030000000300000003000000030000032000000");
  json completed = History(second)["attempts"];
  ASSERT_EQ(completed.size(), 1u);
  // The same id in a list of one shows that the second run closed the open attempt and added none.
  // The old version 0x0009 can come only from the first run's record, as the second scenario gives
  // the sensor no firmware.
  EXPECT_EQ(completed[0]["attempt"], interrupted[0]["attempt"]);
  EXPECT_EQ(completed[0]["result"], "updated");
  EXPECT_EQ(completed[0]["reason"], nullptr);
  EXPECT_EQ(completed[0]["from_version"], "0x0009");
  EXPECT_EQ(completed[0]["resumed_by"], "terminal");
}

// Bad lines are reported on standard error (or in the JSON) and the rest is
// listed; a journal that cannot be read at all is an unusable data folder.
TEST_F(CliHistoryTest, JournalProblemsAreReportedAndTheRestListed) {
  std::string scenario = Scenario(json::array());
  std::filesystem::create_directories(Journal().parent_path());
  // Four journal lines: a start, text that is not JSON, the end of the same attempt, and a record
  // cut off without a newline. The adjacent literals join, so the start is one line. Binary mode
  // keeps "\n" as written on Windows too, and the temporary stream is closed at the end of the
  // statement, before the program reads the file.
  std::ofstream(Journal(), std::ios::binary)
      << R"({"attempt":"a","event":"start","started":"2025-12-16T10:00:00.000Z","program":"window","kind":"sensor",)"
      << R"("serial":"1-2-3-4-5-6-7-8","hardware_version":"0x0003","from_version":"0x0009","to_version":"0x000A"})"
      << "\nnot a line\n"
      << R"({"attempt":"a","event":"end","ended":"2025-12-16T10:00:05.000Z","result":"updated","duration_ms":5000})"
      << "\n{\"attempt\":\"a\",\"ev";
  TCliResult text = RunCliWith({"history", "--simulate", scenario});
  EXPECT_EQ(text.Code, kExitOk);
  // The bad line between start and end does not part them: they still make one attempt, with 5000
  // ms shown as 5.0 s. The start names no image, so "-" is printed.
  EXPECT_EQ(text.Out,
            "2025-12-16 10:00:00 UTC  window  sensor 1-2-3-4-5-6-7-8  0x0009 -> 0x000A  updated  5.0 s\n"
            "    hardware 0x0003  image -\n");
  EXPECT_EQ(text.Err, Journal().string() + ": line 2: not JSON, dropped\n" + Journal().string() +
                          ": line 4: cut short (a write that did not end), dropped\n");
  TCliResult document = RunCliWith({"history", "--json", "--simulate", scenario});
  EXPECT_TRUE(document.Err.empty());
  EXPECT_EQ(json::parse(document.Out)["problems"].size(), 2u);

  std::filesystem::remove(Journal());
  // A folder in the journal's place makes a path that exists but cannot be read as a file.
  std::filesystem::create_directories(Journal());
  EXPECT_EQ(RunCliWith({"history", "--simulate", scenario}).Code, kCliExitStartFailed);
}

// The program killed at random points of updates, as a user or a crash
// would end it: after every kill the journal reads, with nothing dropped but
// a torn last line. Each run updates a sensor of its own, since a
// simulated device starts afresh with every run.
TEST_F(CliHistoryTest, RunsKilledAtRandomPointsLeaveAReadableJournal) {
  std::random_device seed;
  const unsigned seedValue = seed();
  // The seed appears with any failure, so the same delays can be drawn again by setting it by
  // hand.
  SCOPED_TRACE("random seed " + std::to_string(seedValue));
  std::mt19937 random(seedValue);
  std::uniform_int_distribution<int> delayMs(0, 5000);  // an update takes about 5 s
  size_t torn = 0;
  for (int run = 0; run < 5; ++run) {
    std::string serial = "33-67-33-4-49-50-51-" + std::to_string(70 + run);
    std::string scenario = Scenario(json::array({Sensor({{"serial", serial}, {"latency_ms", 1}})}));
    {
      // A kill needs a process of its own; RunCliWith would run the program inside the test.
      TRunningProgram program(TIRLO_CLI_PROGRAM, {"update", "--simulate", scenario}, fFolder / "out.txt");
      ASSERT_TRUE(program.Running());
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      program.Kill();
      // The process has to be gone before its journal is read and before the next run starts.
      program.Wait();
    }
    std::optional<THistoryRead> read = TUpdateHistory::Read(Journal());
    // With a delay near 0 the program may die before it has written a journal, and Read still has
    // to give a result then.
    ASSERT_TRUE(read) << "run " << run;
    if (read->TornLastLine) ++torn;
    // A torn line stays in the file when later runs append to it, so the limit is the sum over the
    // runs so far: torn ends after runs 1 and 3 allow two problems from then on.
    EXPECT_LE(read->Problems.size(), torn) << "run " << run;
    // A run adds at most one record, and none if it was killed before its start was written: after
    // run 2 there are up to three.
    ASSERT_LE(read->Records.size(), static_cast<size_t>(run + 1));
    for (const THistoryRecord& r : read->Records) {
      EXPECT_EQ(r.Program, "terminal");
      EXPECT_EQ(r.Kind, "sensor");
      EXPECT_TRUE(r.Result == THistoryResult::Interrupted || r.Result == THistoryResult::Updated) << r.Serial;
    }
  }
  // A scenario without devices still names the same data folder, so this lists what all the killed
  // runs left.
  TCliResult listed = RunCliWith({"history", "--simulate", Scenario(json::array())});
  EXPECT_EQ(listed.Code, kExitOk);
}

}  // namespace
}  // namespace tirlo::test
