// The terminal program's sensors command on a simulated network: the
// sensors each controller hears, listed with battery, target and crystal
// state, and their points streamed as JSON lines.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

// Runs the sensors command against one simulated controller with two targets and three sensors,
// and checks its three kinds of output: a JSON document, text, and one JSON object per line. The
// sensors cover different cases: a battery given in volts, one given as a raw byte, and a failed
// crystal. In the output a sensor is named by its model and serial number joined with a dash, such
// as WQ-03-1234, and the tests find it by that name. How long a run listens or streams is set with
// --listen and --duration.
json SensorNetwork() {
  json target = {{"product_id", 12}, {"hardware_version", 5}, {"firmware_version", "0x000D"}};
  json t1 = target, t2 = target;
  t1["index"] = 1;
  t2["index"] = 2;
  json sensors = {
      {{"model", "WQ-03"}, {"serial", 1234}, {"target", 1}, {"battery", 3.9}},
      {{"model", "WQ-M01"}, {"serial", 77}, {"target", 1}, {"inverted", true}, {"battery_raw", 100}},
      {{"model", "WQ-M02V3"}, {"serial", 4003}, {"target", 2}, {"crystal_failure", true}},
  };
  return {{"id", "network"},       {"kind", "network_controller"}, {"transport", "driver"},
          {"product_id", "0x000E"}, {"hardware_version", 3},        {"firmware_version", "0x0006"},
          {"serial", "78-67-15-4-49-50-51-53"}, {"targets", {t1, t2}}, {"sensors", sensors}};
}

TEST_F(CliTest, SensorsListsWhatEachControllerHears) {
  auto scenario = WriteScenario(OneDevice(SensorNetwork()));
  auto r = RunCliWith({"sensors", "--json", "--listen", "1", "--simulate", scenario});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  json list = json::parse(r.Out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["serial"], "78-67-15-4-49-50-51-53");
  // Keyed by name, the checks do not depend on the order of the list. The size is asserted first
  // because operator[] on a map would add a null entry for a missing sensor.
  std::map<std::string, json> byName;
  for (const json& s : list[0]["sensors"]) byName[s["name"]] = s;
  ASSERT_EQ(byName.size(), 3u) << r.Out;
  json wq03 = byName["WQ-03-1234"];
  EXPECT_EQ(wq03["model"], "WQ-03");
  EXPECT_EQ(wq03["target_index"], 1);
  // The voltage passes through a raw byte and comes back rounded, hence the tolerance.
  EXPECT_NEAR(wq03["battery_volts"].get<double>(), 3.9, 0.02);
  EXPECT_NEAR(wq03["battery_level"].get<int>(), 67, 1);  // the nearest raw byte to 3.9 V
  EXPECT_EQ(wq03["battery_state"], "high");
  EXPECT_EQ(wq03["crystal_failure"], false);
  json m01 = byName["WQ-M01-77"];
  // Here the scenario sets the raw byte itself, 100, so no rounding comes in and the tolerance can
  // be tighter.
  EXPECT_NEAR(m01["battery_volts"].get<double>(), 1.5015, 1e-3);
  EXPECT_EQ(m01["battery_state"], "high");
  json v3 = byName["WQ-M02V3-4003"];
  EXPECT_EQ(v3["target_index"], 2);
  EXPECT_EQ(v3["crystal_failure"], true);

  r = RunCliWith({"sensors", "--listen", "1", "--simulate", scenario});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  // The text stops at "3.9" so that further digits of the rounded voltage may follow.
  EXPECT_NE(r.Out.find("  WQ-03-1234  battery 3.9"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  WQ-M02V3-4003  battery "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("target 2  crystal failure\n"), std::string::npos) << r.Out;
}

TEST_F(CliTest, SensorsStreamsPointsAsJsonLines) {
  auto scenario = WriteScenario(OneDevice(SensorNetwork()));
  auto r = RunCliWith({"sensors", "--points", "--duration", "1", "--simulate", scenario});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  std::istringstream lines(r.Out);
  std::set<std::string> sensors;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // A line that is not JSON makes parse throw and fails the test, so nothing but points may be
    // on standard output.
    json p = json::parse(line);
    sensors.insert(p["sensor"]);
    EXPECT_TRUE(p.contains("x") && p.contains("y") && p.contains("counter") && p.contains("target")) << line;
  }
  // A lower bound for one second of all three sensors together, not their exact rate.
  EXPECT_GT(count, 20);
  // The set drops repeats, so this holds once each sensor has sent at least one point and no other
  // name has appeared.
  EXPECT_EQ(sensors, (std::set<std::string>{"WQ-03-1234", "WQ-M01-77", "WQ-M02V3-4003"}));
}

TEST_F(CliTest, SensorsWithoutAController) {
  // A device is present, but it is not a network controller.
  json trigger = {{"id", "trigger"}, {"kind", "trigger"}};
  auto scenario = WriteScenario(OneDevice(trigger));
  auto r = RunCliWith({"sensors", "--listen", "0", "--simulate", scenario});
  EXPECT_EQ(r.Code, kExitOk);
  EXPECT_EQ(r.Out, "No network controller present.\n");
  r = RunCliWith({"sensors", "--points", "--simulate", scenario});
  // Listing without a controller is a valid, empty answer, while streaming has no source and ends
  // with an error code. No --duration is given, so the run has to end by itself.
  EXPECT_EQ(r.Code, kExitNoDevice);
}

}  // namespace
}  // namespace tirlo::test
