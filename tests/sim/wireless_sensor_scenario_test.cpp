// Wireless sensors in a scenario: read from JSON with their defaults and
// errors, and their final state in the report after a command.
#include <fmt/format.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/models/wireless_sensor_model.h"
#include "sim/scenario/network_targets.h"
#include "sim/scenario/scenario_run.h"
#include "sim/scenario/sim_report.h"
#include "sim/support/network_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using json = nlohmann::json;
using namespace test;  // the controller's request codes

// Wraps a JSON array of sensors in a scenario with one network controller, "nc", that has a single
// target with index 1. The text in more is pasted unquoted straight after the firmware version, so
// it must start with its own comma; left empty, the JSON is still valid. Doubled braces are
// literal ones to fmt.
std::string Controller(std::string_view sensors, std::string_view more = "") {
  return fmt::format(R"({{"devices": [{{"id": "nc", "kind": "network_controller", "firmware_version": 6 {}
                          , "targets": [{{"index": 1}}], "sensors": {}}}]}})",
                     more, sensors);
}

TEST(WirelessSensorScenario, SensorsAreReadWithTheirDefaults) {
  TScenario scenario = ParseScenario(Controller(R"([
      {"model": "WQ-03V2", "serial": 1234, "target": 3, "battery": 3.9, "path": [[1.5, -2], [0, 40]],
       "rate": 25, "inverted": true, "faults": [{"kind": "unknown_model", "every": 7}, {"every": 3}]},
      {"model": 8, "target": 16, "battery_raw": 90, "signal": "none", "crystal_failure": true, "on": false,
       "amplitudes": [1, 2, 3, 4, 5, 6, 7, 8], "distance_word": 9000},
      {"model": "WQ-M01", "target": 1, "distance_k": 2.5}])",
                                                ", \"sensor_tick_ms\": 0"),
                                     {});
  const TDeviceState& s = scenario.Devices[0].State;
  EXPECT_EQ(s.SensorTickMs, 0u);
  ASSERT_EQ(s.Sensors.size(), 3u);
  const TWirelessSensorState& v2 = s.Sensors[0];
  EXPECT_EQ(v2.Model, kWQ03V2);
  EXPECT_EQ(v2.Serial, 1234);
  EXPECT_EQ(v2.TargetIndex, 3);
  // The volts go through the model's own conversion to a raw reading. The way back is compared
  // within 0.02 V, since a raw reading need not stand for exactly 3.9.
  EXPECT_EQ(v2.BatteryRaw, SensorBatteryRaw(kWQ03V2, 3.9));
  EXPECT_NEAR(SensorBatteryVolts(kWQ03V2, v2.BatteryRaw), 3.9, 0.02);
  EXPECT_EQ(v2.Path, (std::vector<TSensorPathPoint>{{1.5, -2}, {0, 40}}));
  EXPECT_EQ(v2.Rate, 25u);
  EXPECT_TRUE(v2.Inverted);
  ASSERT_EQ(v2.Faults.size(), 2u);
  EXPECT_EQ(v2.Faults[0].Kind, TSensorPacketFault::TKind::UnknownModel);
  EXPECT_EQ(v2.Faults[0].Every, 7u);
  // The second fault gives only "every", so its kind comes from the default.
  EXPECT_EQ(v2.Faults[1].Kind, TSensorPacketFault::TKind::Truncated);

  const TWirelessSensorState& v3 = s.Sensors[1];
  EXPECT_EQ(v3.Model, kWQM02V3);
  // The place counts from zero: this is entry 1, so 1001 + 1 = 1002. The explicit 1234 of the
  // entry before it does not shift the numbering.
  EXPECT_EQ(v3.Serial, 1002) << "1001 + its place in the list";
  EXPECT_EQ(v3.BatteryRaw, 90);
  EXPECT_EQ(v3.Signal, TWirelessSignal::None);
  EXPECT_TRUE(v3.CrystalFailure);
  EXPECT_FALSE(v3.On);
  // Checking the last of the eight values shows that the list is read to its end and in order.
  EXPECT_EQ(v3.LowSignalAmplitudes[7], 8);
  EXPECT_EQ(v3.DistanceWord, 9000);

  const TWirelessSensorState& m01 = s.Sensors[2];
  // This entry gives just a model, a target and distance_k, so the rate, battery and path below
  // are what a sensor gets when the scenario is silent.
  EXPECT_EQ(m01.DistanceK, 2.5);
  EXPECT_EQ(m01.Rate, 50u);
  EXPECT_EQ(m01.BatteryRaw, SensorBatteryRaw(kWQM01, 1.5)) << "a fresh battery";
  EXPECT_EQ(m01.Path, (std::vector<TSensorPathPoint>{{0, 0}}));
}

TEST(WirelessSensorScenario, TheExampleHasEveryModel) {
  TScenario scenario = LoadScenarioFile(std::string(TIRLO_DATA_DIR) + "/scenarios/wireless_sensors.json", {});
  std::vector<uint8_t> models;
  for (const TWirelessSensorState& s : scenario.Devices[0].State.Sensors) models.push_back(s.Model);
  std::sort(models.begin(), models.end());
  // Sorting makes the order in the file irrelevant, while comparing whole vectors still catches a
  // missing or repeated model. The number 1 is absent here, and the test below expects it to be
  // refused as unknown.
  EXPECT_EQ(models, (std::vector<uint8_t>{0, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(WirelessSensorScenario, MistakesInSensorsAreNamed) {
  struct TCase {
    std::string Json;
    const char* Error;
  } cases[] = {
      {Controller(R"([{"model": "WQ-04", "target": 1}])"), "sensors[0].model: unknown model"},
      {Controller(R"([{"model": 1, "target": 1}])"), "sensors[0].model: unknown model"},
      {Controller(R"([{"model": "WQ-03"}])"), "needs a \"target\""},
      {Controller(R"([{"model": "WQ-03", "target": 0}])"), "sensors[0].target: bus indexes count from 1"},
      {Controller(R"([{"model": "WQ-03", "target": 1, "battery": 3.9, "battery_raw": 3}])"), "not both"},
      {Controller(R"([{"model": "WQ-03", "target": 1, "path": [[1]]}])"), "sensors[0].path[0]"},
      {Controller(R"([{"model": "WQ-03", "target": 1, "signal": "loud"}])"), "unknown signal"},
      {Controller(R"([{"model": "WQ-03", "target": 1, "faults": [{"kind": "lost"}]}])"), "unknown fault"},
      {Controller(R"([{"model": "WQ-03", "target": 1, "faults": [{"every": 0}]}])"), "counts from 1"},
      {Controller(R"([{"model": "WQ-03", "target": 1, "seriel": 4}])"), "unknown key \"seriel\""},
      {R"({"devices": [{"id": "s", "sensors": []}]})", "only a network_controller"},
  };
  // Each case needs only a fragment of the message, so the wording around it may change.
  // ADD_FAILURE does not end the test, so one accepted mistake does not hide the cases after it.
  for (const TCase& c : cases) {
    try {
      ParseScenario(c.Json, {});
      ADD_FAILURE() << "no error for " << c.Json;
    } catch (const TScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
  }
}

// The host shows the symbols of 0xF1 0x02 0xD2 0x04 on the target; the
// report then tells the new serial number and the command.
TEST(WirelessSensorScenario, TheReportListsEachSensorWithTheCommandsItCarriedOut) {
  // The test steps the sensors itself through RunSensors, with the tick and the rate at 0. The
  // second sensor watches the same target but is switched off, which makes it the control.
  TScenarioRun run(ParseScenario(Controller(R"([{"model": "WQ-03", "serial": 4321, "target": 1, "battery_raw": 140,
                                                 "rate": 0},
                                                {"model": "WQ-05", "serial": 5, "target": 1, "on": false}])",
                                            ", \"sensor_tick_ms\": 0"),
                                 {}));
  // Declared after run, so it is destroyed first, while the machine and environment it points to
  // still exist.
  TPlatformScope scope(&run.Machine(), &run.Environment());
  run.Start();
  TSeamHost host(*run.Position("nc"));
  ASSERT_TRUE(PowerOn(host));
  // After the leading 16, each byte is sent as two half-bytes, low half first: 1, 15 is 0xF1; 2, 0
  // is 0x02; 2, 13 is 0xD2; 4, 0 is 0x04. The data bytes are the new serial number, low byte
  // first: 0x04D2 = 1234.
  for (uint8_t symbol : {16, 1, 15, 2, 0, 2, 13, 4, 0, 54, 53}) {
    auto [f1, f2] = FrequenciesOfSymbol(symbol);
    ASSERT_TRUE(TargetCommand(host, 1, {0x40, static_cast<uint8_t>(f1 / 100), static_cast<uint8_t>(f2 / 100)}));
    // The sensors run once per symbol, before the next command replaces the frequencies on the
    // target. The 11 symbols therefore give the 11 packets expected in the report.
    ASSERT_TRUE(RunSensors(*run.Position("nc"), 0));
  }
  // The list comes back as a pointer, so a null must stop the test before the next line
  // dereferences it.
  ASSERT_NE(WirelessSensors(*run.Position("nc")), nullptr);
  EXPECT_EQ(WirelessSensors(*run.Position("nc"))->at(0).Serial, 1234);
  json sensors = SimReport(run)["devices"][0]["wireless_sensors"];
  ASSERT_EQ(sensors.size(), 2u);
  // The whole object is compared, so an added or dropped key fails too. "data" holds just the two
  // bytes of the serial number in the order sent; the 0x02 before them does not appear.
  EXPECT_EQ(sensors[0], json::parse(R"({
    "model": "WQ-03", "hardware_id": 2, "serial": 1234, "target": 1, "battery_raw": 140, "battery_volts": 3.58,
    "packets_sent": 11, "calibration_scale": null, "voltage_steps": 0,
    "commands": [{"code": "0xF1", "data": "D204", "carried_out": true}], "abandoned_commands": 0})"));
  EXPECT_EQ(sensors[1]["serial"], 5) << "switched off, it saw nothing";
  EXPECT_EQ(sensors[1]["packets_sent"], 0);
}

}  // namespace
}  // namespace tirlo::sim
