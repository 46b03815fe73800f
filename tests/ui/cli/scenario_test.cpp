// Reading scenario files: what a device and an action become, and the clear
// errors for the mistakes people make in them.
#include <gtest/gtest.h>

#include "sim/scenario/scenario.h"
#include "ui/cli/cli_runner.h"

namespace tirlo::test {
namespace {

using sim::ParseScenario;
using sim::TScenarioError;

// One scenario sets nearly every field at once, and the checks then follow each value into the
// parsed structure.
TEST(Scenario, DeviceFieldsBecomeItsStateAndPlugOptions) {
  sim::TFactoryKeys keys;
  // The factory keys come from the caller and not from the scenario. This value must turn up in
  // the device's FactoryKey, whatever the "key" field says.
  keys.Key[0] = 0x12345678;
  auto s = ParseScenario(R"({
    "os_release": "Windows 8.1", "data_folder": "run",
    "devices": [{"id": "s", "kind": "sensor", "transport": "winusb", "hardware_version": 5,
                 "firmware_version": "none", "serial": "1-2-3-4-5-6-7-8", "locked": true,
                 "key": "9-9-9-9-9-9-9-9", "calibration": "0102030405060708090A0B0C0D0E0F1011121314",
                 "driver_version": null, "latency_ms": 3, "reenumeration_delay_ms": 40, "plug": 1500,
                 "faults": [{"request": "0x87", "kind": "short", "short_count": 2, "times": 0}],
                 "unplug_after_blocks": 7, "refuse_calibration_restore": true}],
    "actions": [{"after_line": "x", "occurrence": 2, "delay_ms": 5, "do": "unplug", "device": "s"}]
  })", keys, "/base");
  // The release may be written as a display name, as here, or in the short form "WIN81" that the
  // command tests use.
  EXPECT_EQ(s.OsRelease, TWinVer::WIN81);
  // A relative data folder is joined to the base path given as the last argument, so "run" under
  // "/base" becomes "/base/run".
  EXPECT_EQ(s.DataFolder, std::filesystem::path("/base/run"));
  ASSERT_EQ(s.Devices.size(), 1u);
  const auto& d = s.Devices[0];
  EXPECT_EQ(d.State.ProductId, 35);  // hardware 5 sensors are product 0x0023
  EXPECT_EQ(d.State.VersionFW, sim::kNoFirmware);
  EXPECT_EQ(d.State.SerialNum.ToStr(), "1-2-3-4-5-6-7-8");
  EXPECT_TRUE(d.State.Locked);
  // Byte 19 is the last of the twenty, taken from the final digit pair "14". A reader that stopped
  // early or shifted the digits would fail here.
  EXPECT_EQ(d.State.Calibration[19], 0x14);
  EXPECT_EQ(d.State.FactoryKey[0], 0x12345678u);
  EXPECT_EQ(d.Plug.Binding, sim::TBinding::WinUsb);
  // An explicit null means that there is no driver version, which is kept as an empty optional.
  EXPECT_FALSE(d.Plug.DriverVersion.has_value());
  EXPECT_EQ(d.Plug.ReenumerationDelayMs, 40u);
  // A number in "plug" is a delay: the device is absent at the start and appears after 1500 ms.
  EXPECT_FALSE(d.PlugAtStart);
  EXPECT_EQ(d.PlugAtMs, 1500u);
  ASSERT_EQ(d.Faults.size(), 1u);
  EXPECT_EQ(d.Faults[0].Kind, sim::TFault::TKind::Short);
  EXPECT_EQ(d.Faults[0].Request, 0x87);
  // Zero must be kept as given and not be replaced by a default count.
  EXPECT_EQ(d.Faults[0].Times, 0u);
  EXPECT_EQ(d.UnplugAfterBlocks, 7u);
  ASSERT_EQ(s.Actions.size(), 1u);
  EXPECT_EQ(s.Actions[0].Kind, sim::TScenarioActionKind::Unplug);
  EXPECT_EQ(s.Actions[0].Occurrence, 2u);
}

struct TBadCase {
  const char* Json;
  const char* Message;  // part of the error text
};

class ScenarioErrors : public ::testing::TestWithParam<TBadCase> {};

// The exception is caught by hand because its text is checked as well as its type. FAIL ends the
// test when the scenario is accepted, and an exception of another type escapes the catch, which
// gtest also counts as a failure.
TEST_P(ScenarioErrors, AreReportedWithWhereAndWhat) {
  try {
    ParseScenario(GetParam().Json, {});
    FAIL() << "accepted: " << GetParam().Json;
  } catch (const TScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().Message), std::string::npos) << e.what();
  }
}

// Each scenario has one mistake, so the message can only be about that one. Some are at the edges:
// 1e990 is well-formed but too large for a double, 70000 does not fit in 16 bits, and the
// nine-part key has one number too many. An action needs either "at_ms" or "after_line", so giving
// neither and giving both lead to the same error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(
        TBadCase{"{", "not valid JSON"}, TBadCase{"[]", "must be an object"},
        TBadCase{R"({"devices": [{"id": "a", "hardware_version": 1e990}]})", "not valid JSON"},
        TBadCase{R"({"devises": []})", "unknown key \"devises\""},
        TBadCase{R"({"os_release": "WIN99"})", "scenario.os_release"},
        TBadCase{R"({"devices": [{"kind": "sensor"}]})", "needs an \"id\""},
        TBadCase{R"({"devices": [{"id": "a", "kind": "toaster"}]})", "unknown kind \"toaster\""},
        TBadCase{R"({"devices": [{"id": "a", "transport": "usb"}]})", "unknown transport"},
        TBadCase{R"({"devices": [{"id": "a", "hardware_version": 70000}]})", "out of range"},
        TBadCase{R"({"devices": [{"id": "a", "firmware_version": "0xZZ"}]})", "is not a number"},
        TBadCase{R"({"devices": [{"id": "a", "firmware_version": -1}]})", "non-negative"},
        TBadCase{R"({"devices": [{"id": "a", "serial": "1-2-3"}]})", "devices[0].serial"},
        TBadCase{R"({"devices": [{"id": "a", "key": "0-0-0-0-0-0-0-0-0"}]})", "devices[0].key"},
        TBadCase{R"({"devices": [{"id": "a", "calibration": "0011"}]})", "40 hexadecimal digits"},
        TBadCase{R"({"devices": [{"id": "a"}, {"id": "a"}]})", "used twice"},
        TBadCase{R"({"devices": [{"id": "a", "faults": [{"kind": "explode"}]}]})", "unknown fault"},
        TBadCase{R"({"actions": [{"do": "quit"}]})", "exactly one of"},
        TBadCase{R"({"actions": [{"do": "quit", "at_ms": 1, "after_line": "x"}]})", "exactly one of"},
        TBadCase{R"({"actions": [{"do": "unplug", "at_ms": 1, "device": "ghost"}]})", "no device with id"},
        TBadCase{R"({"actions": [{"do": "dance", "at_ms": 1}]})", "unknown action"},
        TBadCase{R"({"actions": [{"do": "quit", "after_line": "x", "occurrence": 0}]})", "counts from 1"}));

// The folder is read at run time, so a new example is checked without a change here. A missing
// folder makes the iterator throw and the test fail, but an empty one would pass.
TEST(Scenario, EveryExampleScenarioReads) {
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TIRLO_SOURCE_DIR) + "/data/scenarios")) {
    if (entry.path().extension() != ".json") continue;
    EXPECT_NO_THROW(sim::LoadScenarioFile(entry.path(), {})) << entry.path();
  }
}

}  // namespace
}  // namespace tirlo::test
