// `update --all` on a simulated range: sensors (one locked), a USB target
// controller with an out-of-date frame and a network controller, itself out
// of date, with five targets: out of date, in their bootloader, up to date
// and an older processor.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <thread>

#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"
#include "ui/support/run_program.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

constexpr const char* kKey = "17-34-51-68-85-102-119-136";
constexpr const char* kCalibration = "0020000000200000002000000020000064000000";
constexpr const char* kLockedSensor = "33-67-33-4-49-50-51-61";
constexpr const char* kFaultySensor = "33-67-33-4-49-50-51-62";

json Sensor(const std::string& transport, const std::string& id, const char* serial) {
  return {{"id", id},           {"kind", "sensor"},    {"transport", transport}, {"hardware_version", 3},
          {"firmware_version", 9}, {"serial", serial}, {"calibration", kCalibration}};
}

json NetworkTarget(int index, const char* firmware, const char* serial, int hardware = 5) {
  return {{"index", index}, {"product_id", 12}, {"hardware_version", hardware}, {"firmware_version", firmware},
          {"serial", serial}};
}

// `faultySensorFaults`: the faults of the third sensor.
json Range(const std::string& transport, json faultySensorFaults = json::array()) {
  json locked = Sensor(transport, "sensor2", kLockedSensor);
  locked["locked"] = true;
  locked["key"] = kKey;
  json faulty = Sensor(transport, "sensor3", kFaultySensor);
  faulty["faults"] = std::move(faultySensorFaults);
  json frame = {{"product_id", "0x000B"}, {"firmware_version", "0x0003"}, {"serial", "84-70-12-2-49-50-51-52"}};
  json controller = {{"id", "controller"},   {"kind", "target_controller"}, {"transport", transport},
                     {"hardware_version", 2}, {"firmware_version", "0x0008"}, {"serial", "67-84-3-3-49-50-51-52"},
                     {"frame", frame}};
  // Out of date, up to date, an older processor (hardware 1) out of date,
  // out of date, and a bootloader with no firmware.
  json targets = {NetworkTarget(1, "0x000C", "78-84-13-6-49-50-51-67"),
                  NetworkTarget(2, "0x000D", "78-84-13-6-49-50-51-65"),
                  NetworkTarget(4, "0x0003", "78-84-13-2-49-50-51-69", 1),
                  NetworkTarget(6, "0x000C", "78-84-13-6-49-50-51-70"),
                  NetworkTarget(9, "0xFFFF", "78-84-13-6-49-50-51-68")};
  json network = {{"id", "network"},       {"kind", "network_controller"}, {"transport", transport},
                  {"product_id", "0x000E"}, {"hardware_version", 3},        {"firmware_version", "0x0005"},
                  {"serial", "78-67-15-4-49-50-51-52"}, {"targets", targets}};
  json devices = {Sensor(transport, "sensor1", "33-67-33-4-49-50-51-60"), locked, faulty, controller, network};
  return {{"devices", devices}, {"actions", json::array({{{"at_ms", 120000}, {"do", "quit"}, {"exit_code", 10}}})}};
}

struct TExpected {
  const char* Serial;
  const char* Result;
  const char* Running;  // the firmware the simulated object runs at the end
};

// The results of a run as serial -> "result[: reason]".
std::map<std::string, std::string> Results(const json& document) {
  std::map<std::string, std::string> results;
  for (const json& r : document["results"]) {
    std::string text = r["result"];
    if (!r["reason"].is_null()) text += ": " + r["reason"].get<std::string>();
    results[r["serial"]] = text;
  }
  return results;
}

class CliUpdateAll : public CliTest {
 protected:
  // The firmware version the simulated object with `serial` runs.
  std::string Running(const std::string& serial) const {
    json report = Report();
    for (const json& d : report["devices"]) {
      if (d["serial"] == serial) return d["mode"] == "bootloader" ? "bootloader" : d["running_firmware_version"];
      if (d.contains("frame") && d["frame"]["serial"] == serial)
        return d["frame"]["mode"] == "bootloader" ? "bootloader" : d["frame"]["running_firmware_version"];
      if (d.contains("targets"))
        for (const json& t : d["targets"])
          if (t["serial"] == serial) return t["mode"] == "bootloader" ? "bootloader" : t["running_firmware_version"];
    }
    return "absent";
  }

  // Each object's result and what it runs at the end; whatever is said to
  // be updated or already up to date is seen running its newest firmware.
  void Check(const json& document, std::span<const TExpected> expected) {
    auto results = Results(document);
    EXPECT_EQ(results.size(), expected.size()) << document.dump(2);
    for (const TExpected& e : expected) {
      EXPECT_EQ(results[e.Serial], e.Result) << e.Serial;
      EXPECT_EQ(Running(e.Serial), e.Running) << e.Serial;
    }
    for (const json& r : document["results"]) {
      if (r["result"] != "updated" && r["result"] != "already up to date") continue;
      EXPECT_EQ(Running(r["serial"]), r["to"]) << r.dump();
    }
  }
};

class CliUpdateAllTransports : public CliUpdateAll, public ::testing::WithParamInterface<std::string> {};

// Every carrier at once; the network controller first, then its targets.
TEST_P(CliUpdateAllTransports, UpdatesTheWholeRange) {
  auto scenario = WriteScenario(Range(GetParam()));
  auto r = RunCliWith({"update", "--all", "--json", "--key", kKey, "--simulate", scenario, "--sim-report", ReportPath()});
  ASSERT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  json document = json::parse(r.Out);
  const TExpected expected[] = {
      {"33-67-33-4-49-50-51-60", "updated", "0x000A"},
      {kLockedSensor, "updated", "0x000A"},
      {kFaultySensor, "updated", "0x000A"},
      {"67-84-3-3-49-50-51-52", "already up to date", "0x0008"},
      {"84-70-12-2-49-50-51-52", "updated", "0x0005"},
      {"78-67-15-4-49-50-51-52", "updated", "0x0006"},
      {"78-84-13-6-49-50-51-67", "updated", "0x000D"},
      {"78-84-13-6-49-50-51-65", "already up to date", "0x000D"},
      {"78-84-13-2-49-50-51-69", "updated", "0x0005"},
      {"78-84-13-6-49-50-51-70", "updated", "0x000D"},
      {"78-84-13-6-49-50-51-68", "updated", "0x000D"},
  };
  Check(document, expected);
  EXPECT_EQ(document["status"], kExitOk);
  // Each object rewritten, the bootloader found at the start among them, is
  // timed from its start, which standard error shows.
  for (const json& o : document["results"]) {
    if (o["result"] != "updated") continue;
    EXPECT_GT(o["seconds"].get<double>(), 0.0) << o["serial"];
    std::istringstream lines(r.Err);
    bool started = false;
    for (std::string line; std::getline(lines, line);)
      started |= line.find(o["serial"].get<std::string>()) != std::string::npos && line.find(": updating ") != std::string::npos;
    EXPECT_TRUE(started) << o["serial"] << '\n' << r.Err;
  }
  // Each update started and ended on standard error, the plan in order.
  EXPECT_NE(r.Err.find("78-84-13-6-49-50-51-67 (controller 78-67-15-4-49-50-51-52, index 1): updated"),
            std::string::npos)
      << r.Err;
  std::vector<std::string> networkOrder;
  for (const json& p : document["plan"])
    if (p["carrier"] == document["plan"][3]["carrier"]) networkOrder.push_back(p["serial"]);
  EXPECT_EQ(networkOrder, (std::vector<std::string>{"78-67-15-4-49-50-51-52", "78-84-13-6-49-50-51-67",
                                                     "78-84-13-2-49-50-51-69", "78-84-13-6-49-50-51-70",
                                                     "78-84-13-6-49-50-51-68"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, CliUpdateAllTransports, ::testing::Values("driver", "winusb"));

// A failing erase and a locked sensor without a key stop only themselves.
TEST_F(CliUpdateAll, OneFailureAndOneLockedDeviceLeaveTheOthersUpdated) {
  json faults = json::array({{{"request", "0x80"}, {"kind", "fail"}}});
  auto scenario = WriteScenario(Range("driver", faults));
  auto r = RunCliWith({"update", "--all", "--json", "--simulate", scenario, "--sim-report", ReportPath()});
  ASSERT_EQ(r.Code, kExitNotAllUpdated) << r.Out << r.Err;
  const TExpected expected[] = {
      {"33-67-33-4-49-50-51-60", "updated", "0x000A"},
      {kLockedSensor, "locked and no key", "0x0009"},
      {kFaultySensor, "failed: erase failed", "bootloader"},
      {"67-84-3-3-49-50-51-52", "already up to date", "0x0008"},
      {"84-70-12-2-49-50-51-52", "updated", "0x0005"},
      {"78-67-15-4-49-50-51-52", "updated", "0x0006"},
      {"78-84-13-6-49-50-51-67", "updated", "0x000D"},
      {"78-84-13-6-49-50-51-65", "already up to date", "0x000D"},
      {"78-84-13-2-49-50-51-69", "updated", "0x0005"},
      {"78-84-13-6-49-50-51-70", "updated", "0x000D"},
      {"78-84-13-6-49-50-51-68", "updated", "0x000D"},
  };
  Check(json::parse(r.Out), expected);

  // A refused key stops its device only.
  auto refused = RunCliWith({"update", "--all", "--json", "--key", "1-2-3-4-5-6-7-9", "--simulate", scenario});
  EXPECT_EQ(refused.Code, kExitNotAllUpdated) << refused.Out << refused.Err;
  auto results = Results(json::parse(refused.Out));
  EXPECT_EQ(results[kLockedSensor], "failed: device key refused");
  EXPECT_EQ(results["33-67-33-4-49-50-51-60"], "updated");
}

// What goes wrong in a range ends its own object at once, with its reason,
// and the run ends by itself long before the scenario's safety quit (exit
// code 42): a controller whose erase fails (its target is left), a target
// that never answers its switch and one that stays as it is (the target
// between them is still updated), an
// up-to-date frame waiting in its bootloader (started), a sensor's
// bootloader plugged in during the run (not in the plan, left alone) and an
// empty one found at the start (rewritten, no parameters to restore).
TEST_F(CliUpdateAll, FailuresInTheRangeEndTheirObjectsAndTheRunByItself) {
  json failingController = {
      {"id", "nc-bad"}, {"kind", "network_controller"}, {"product_id", "0x000E"}, {"hardware_version", 3},
      {"firmware_version", "0x0005"}, {"serial", "78-67-15-4-49-50-51-53"},
      {"faults", json::array({{{"request", "0x80"}, {"kind", "fail"}, {"times", 0}}})},
      {"targets", {NetworkTarget(1, "0x000C", "78-84-13-6-49-50-51-71")}}};
  json silent = NetworkTarget(1, "0x000C", "78-84-13-6-49-50-51-72");
  silent["faults"] = json::array({{{"command", "0xF0"}, {"kind", "no_answer"}, {"times", 0}}});
  // Takes the switch command and stays as it is.
  json stays = NetworkTarget(3, "0x000C", "78-84-13-6-49-50-51-74");
  stays["faults"] = json::array({{{"command", "0xF0"}, {"kind", "zero_result"}, {"times", 0}}});
  json controller = {{"id", "nc-good"}, {"kind", "network_controller"}, {"product_id", "0x000E"},
                     {"hardware_version", 3}, {"firmware_version", "0x0006"}, {"serial", "78-67-15-4-49-50-51-54"},
                     {"targets", {silent, NetworkTarget(2, "0x000C", "78-84-13-6-49-50-51-73"), stays}}};
  json frame = {{"product_id", "0x000B"}, {"firmware_version", "0x0005"}, {"mode", "bootloader"},
                {"serial", "84-70-12-2-49-50-51-53"}};
  json targetController = {{"id", "tc"}, {"kind", "target_controller"}, {"hardware_version", 2},
                           {"firmware_version", "0x0008"}, {"serial", "67-84-3-3-49-50-51-53"}, {"frame", frame}};
  json late = Sensor("driver", "late", "33-67-33-4-49-50-51-63");
  late["firmware_version"] = "none";
  // The late bootloader comes while the first sensor's worker waits for its
  // own to come back.
  json first = Sensor("driver", "sensor1", "33-67-33-4-49-50-51-60");
  first["reenumeration_delay_ms"] = 2000;
  late["plug"] = 500;
  // Found in its bootloader with no parameters saved: rewritten, nothing
  // to restore.
  json empty = Sensor("winusb", "empty", "33-67-33-4-49-50-51-64");
  empty["firmware_version"] = "none";
  json devices = {first, failingController, controller, targetController, late, empty};
  json quit = json::array({{{"at_ms", 60000}, {"do", "quit"}, {"exit_code", 42}}});
  auto scenario = WriteScenario({{"devices", devices}, {"actions", quit}});
  auto r = RunCliWith({"update", "--all", "--json", "--simulate", scenario, "--sim-report", ReportPath()});
  ASSERT_EQ(r.Code, kExitNotAllUpdated) << r.Out << r.Err;
  json document = json::parse(r.Out);
  const TExpected expected[] = {
      {"33-67-33-4-49-50-51-60", "updated", "0x000A"},
      {"78-67-15-4-49-50-51-53", "failed: erase failed", "bootloader"},
      {"78-84-13-6-49-50-51-71", "left: its controller was not updated", "0x000C"},
      {"78-67-15-4-49-50-51-54", "already up to date", "0x0006"},
      {"78-84-13-6-49-50-51-72", "failed: did not switch to its bootloader", "0x000C"},
      {"78-84-13-6-49-50-51-73", "updated", "0x000D"},
      {"78-84-13-6-49-50-51-74", "failed: did not switch to its bootloader", "0x000C"},
      {"67-84-3-3-49-50-51-53", "already up to date", "0x0008"},
      {"84-70-12-2-49-50-51-53", "updated", "0x0005"},
      {"33-67-33-4-49-50-51-63", "not in the plan", "bootloader"},
      {"33-67-33-4-49-50-51-64", "updated; parameters not restored: none was saved", "0x000A"},
  };
  Check(document, expected);
  EXPECT_EQ(document["status"], kExitNotAllUpdated);
}

// A bootloader plugged in while a worker waits for its own sensor to come
// back in its bootloader is not that worker's: it is left alone, and the
// worker's own is updated.
TEST_F(CliUpdateAll, BootloaderPluggedInDuringTheRunIsLeftAlone) {
  json first = Sensor("winusb", "sensor1", "33-67-33-4-49-50-51-60");
  first["reenumeration_delay_ms"] = 2000;
  json late = Sensor("winusb", "late", "33-67-33-4-49-50-51-63");
  late["firmware_version"] = "none";
  late["plug"] = 500;
  json quit = json::array({{{"at_ms", 60000}, {"do", "quit"}, {"exit_code", 42}}});
  auto scenario = WriteScenario({{"devices", {first, late}}, {"actions", quit}});
  auto r = RunCliWith({"update", "--all", "--json", "--simulate", scenario, "--sim-report", ReportPath()});
  ASSERT_EQ(r.Code, kExitNotAllUpdated) << r.Out << r.Err;
  const TExpected expected[] = {{"33-67-33-4-49-50-51-60", "updated", "0x000A"},
                                {"33-67-33-4-49-50-51-63", "not in the plan", "bootloader"}};
  Check(json::parse(r.Out), expected);
}

// The plan in order, and nothing changed; with nothing present, status 3.
TEST_F(CliUpdateAll, DryRunPrintsThePlanAndChangesNothing) {
  auto scenario = WriteScenario(Range("driver"));
  auto r = RunCliWith({"update", "--all", "--dry-run", "--simulate", scenario, "--sim-report", ReportPath()});
  ASSERT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("  1. network controller TIRLO electronic target controller RVK-01(235) "
                       "78-67-15-4-49-50-51-52  0x0005 -> 0x0006\n"
                       "  2. network target TIRLO electronic target RMT-01 78-84-13-6-49-50-51-67 "
                       "(controller 78-67-15-4-49-50-51-52, index 1)  0x000C -> 0x000D\n"),
            std::string::npos)
      << r.Out;
  const char* unchanged[][2] = {{kLockedSensor, "0x0009"},
                                {"84-70-12-2-49-50-51-52", "0x0003"},
                                {"78-67-15-4-49-50-51-52", "0x0005"},
                                {"78-84-13-6-49-50-51-68", "bootloader"}};
  for (const auto& [serial, running] : unchanged) EXPECT_EQ(Running(serial), running) << serial;

  auto empty = WriteScenario({{"devices", json::array()}}, "empty.json");
  EXPECT_EQ(RunCliWith({"update", "--all", "--simulate", empty}).Code, kExitNoDevice);
  EXPECT_EQ(RunCliWith({"update", "--all", "--serial", kLockedSensor, "--simulate", empty}).Code, kExitUsage);
  EXPECT_EQ(RunCliWith({"update", "--dry-run", "--simulate", empty}).Code, kExitUsage);
}

// Killed while a slow sensor writes its blocks: the next `update --all`
// finds it in its bootloader, rewrites it and completes its attempt.
TEST_F(CliUpdateAll, KilledRunIsCompletedByTheNextOne) {
  auto scenario = [&](json slowSensor, std::string_view name) {
    json devices = {slowSensor, Sensor("driver", "sensor1", "33-67-33-4-49-50-51-60")};
    json quit = json::array({{{"at_ms", 120000}, {"do", "quit"}, {"exit_code", 10}}});
    return WriteScenario({{"data_folder", "data"}, {"devices", devices}, {"actions", quit}}, name);
  };
  json slow = Sensor("driver", "sensor3", kFaultySensor);
  slow["latency_ms"] = 5;
  std::filesystem::path parameters = fFolder / "data" / "TirloFwUpd" / (std::string(kFaultySensor) + ".ini");
  {
    TRunningProgram program(TIRLO_CLI_PROGRAM, {"update", "--all", "--simulate", scenario(slow, "first.json")},
                            fFolder / "out.txt");
    ASSERT_TRUE(program.Running());
    // Killed once the other sensor is done (the next run starts it afresh,
    // as the old firmware, which only a finished update makes consistent
    // with its parameter file) and the slow sensor's flash is erased: its
    // blocks are being written.
    auto contains = [](const std::filesystem::path& file, std::string_view text) {
      std::ifstream in(file);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return all.find(text) != std::string::npos;
    };
    auto ready = [&] {
      return contains(fFolder / "out.txt", "33-67-33-4-49-50-51-60: updated") && contains(parameters, "UpdateStep=3");
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready());
    program.Kill();
    program.Wait();
  }
  // The simulated device starts afresh with each run: in its bootloader now.
  slow["firmware_version"] = "none";
  slow.erase("latency_ms");
  std::string second = scenario(slow, "second.json");
  auto r = RunCliWith({"update", "--all", "--simulate", second});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  auto history = RunCliWith({"history", "--json", "--serial", kFaultySensor, "--simulate", second});
  json attempts = json::parse(history.Out)["attempts"];
  ASSERT_EQ(attempts.size(), 1u) << attempts.dump(2);
  EXPECT_EQ(attempts[0]["result"], "updated");
  EXPECT_EQ(attempts[0]["from_version"], "0x0009");
  EXPECT_EQ(attempts[0]["resumed_by"], "terminal");
}

}  // namespace
}  // namespace tirlo::test
