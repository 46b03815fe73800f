// The update command on simulated machines: exit statuses and what the
// devices hold afterwards, as the simulation report tells.
#include <gtest/gtest.h>

#include "ui/common/exit_codes.h"
#include "ui/cli/cli_runner.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

// Forty hex digits, which is twenty bytes, the length the scenario reader demands. The tests
// compare it as text with what the report gives back, so the spelling matters as well as the
// value.
constexpr const char* kCalibration = "0020000000200000002000000020000064000000";

// Builds the scenario entry for a sensor that can be updated: firmware 9 is just below the image's
// 0x000A, which is 10. The id and the serial are repeated in the tests below, the id to find the
// device in the report and the serial to name its parameter file, so change them together.
json Sensor(const std::string& transport, json extra = json::object()) {
  json d = {{"id", "sensor"},        {"kind", "sensor"},         {"transport", transport},
            {"hardware_version", 3}, {"firmware_version", 9},    {"serial", "33-67-33-4-49-50-51-60"},
            {"calibration", kCalibration}};
  // An entry in extra replaces the default of the same name or adds a new one. With
  // {"firmware_version", "0x000A"} the 9 is gone and the sensor already has the image's version,
  // while "faults" simply joins the other fields.
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

// The parameter is the transport name, which goes unchanged into the scenario's "transport" field.
class CliUpdate : public CliTest, public ::testing::WithParamInterface<std::string> {};

// Both transports: the device comes back running the image, its flash holds
// the image, its calibration is back and the parameter file says step 0.
TEST_P(CliUpdate, SensorEndsRunningTheNewFirmwareWithItsCalibration) {
  auto scenario = WriteScenario(OneDevice(Sensor(GetParam())));
  auto r = RunCliWith({"update", "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Newer firmware found. To update click \"Update\" button"));
  EXPECT_TRUE(r.Logged("Restoring device parameters..."));
  EXPECT_TRUE(r.Logged("SUCCESS! Firmware updated."));
  json d = ReportDevice("sensor");
  EXPECT_EQ(d["mode"], "application");
  EXPECT_EQ(d["running_firmware_version"], "0x000A");
  EXPECT_EQ(d["flash"]["valid"], true);
  EXPECT_EQ(d["flash"]["image"], "SENSOR_235_FIRMWARE");
  EXPECT_EQ(d["calibration"], kCalibration);
  // The parameter file is listed under the device's serial number. Step 0 means nothing is left to
  // finish; the refused restore further down leaves step 6 in the same file.
  std::string ini = Report()["parameter_files"]["TirloFwUpd/33-67-33-4-49-50-51-60.ini"];
  EXPECT_NE(ini.find("UpdateStep=0"), std::string::npos) << ini;
  // A temporary data folder is gone after the run.
  EXPECT_EQ(Report()["temporary_data_folder"], true);
  // The path has to come from the report, because the run chose the folder itself.
  EXPECT_FALSE(std::filesystem::exists(Report()["data_folder"].get<std::string>()));
}

// No name generator is given, so the two runs are told apart as /0 for driver and /1 for winusb.
INSTANTIATE_TEST_SUITE_P(Transports, CliUpdate, ::testing::Values("driver", "winusb"));

// One machine and the exit status expected from it. The device and the Windows release vary
// separately, so the same sensor can be tried on several systems.
struct TVerdictCase {
  const char* Name;
  json Device;
  const char* OsRelease;
  int Code;
};

class CliVerdict : public CliTest, public ::testing::WithParamInterface<TVerdictCase> {};

// Runs the whole command on one device and checks the status first. The flash is then looked at
// only where no update was expected.
TEST_P(CliVerdict, ExitStatusSaysWhyNothingWasUpdated) {
  const TVerdictCase& c = GetParam();
  auto scenario = WriteScenario(OneDevice(c.Device, {{"os_release", c.OsRelease}}));
  auto r = RunCliWith({"update", "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, c.Code) << r.Out << r.Err;
  // Some cases in the table do end in an update, and their flash is rightly written. For the
  // others, zero write cycles proves that the refusal came before the flash was touched.
  if (c.Code != kExitOk) {
    // The device is const here, so its "id" must exist: reading a missing key of a const json
    // object is not allowed. Every Device in the table therefore needs one.
    EXPECT_EQ(ReportDevice(c.Device["id"].get<std::string>())["flash"]["write_cycles"], 0);
  }
}

// Hardware 2 sensors with stub version 2 have the USB 3.0 issue.
const json kOldStubSensor = {{"id", "old"}, {"kind", "sensor"}, {"hardware_version", 2}, {"firmware_version", 9},
                             {"stub_version", 2}};

// The image is version 0x000A, so a device with 0x000A is level with it and one with 0x0010, which
// is 16, is ahead; both end as up to date. The last three cases keep the same old sensor and
// change only the system: WIN81 blocks the update, WIN7 and WS2012 let it through. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliVerdict,
    ::testing::Values(
        TVerdictCase{"UpToDate", Sensor("driver", {{"firmware_version", "0x000A"}}), "WIN7", kExitUpToDate},
        TVerdictCase{"NewerThanImage", Sensor("driver", {{"firmware_version", "0x0010"}}), "WIN7", kExitUpToDate},
        TVerdictCase{"NoImage", json{{"id", "pulse"}, {"kind", "pulse"}, {"hardware_version", 7}}, "WIN7",
                     kExitNoUpdate},
        TVerdictCase{"Usb30RuleOnWindows81", kOldStubSensor, "WIN81", kExitNoUpdate},
        TVerdictCase{"Usb30RuleNotOnWindows7", kOldStubSensor, "WIN7", kExitOk},
        TVerdictCase{"Usb30RuleNotOnServer2012", kOldStubSensor, "WS2012", kExitOk}),
    [](const auto& info) { return std::string(info.param.Name); });

// The update gets as far as the new firmware and fails only when the calibration is put back. That
// is why the status differs from a failed update although the device already runs 0x000A.
TEST_F(CliTest, RefusedRestoreEndsWithStepSixAndItsOwnStatus) {
  auto scenario = WriteScenario(OneDevice(Sensor("driver", {{"refuse_calibration_restore", true}})));
  auto r = RunCliWith({"update", "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitNotRestored) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Error: cannot set calibration info! Try to replug sensor."));
  EXPECT_TRUE(r.Logged("Try to replug device or use device-specific calibration tools."));
  EXPECT_EQ(ReportDevice("sensor")["running_firmware_version"], "0x000A");
  std::string ini = Report()["parameter_files"]["TirloFwUpd/33-67-33-4-49-50-51-60.ini"];
  // The step stays in the file instead of going back to 0, so the unfinished restore is still on
  // record after the run.
  EXPECT_NE(ini.find("UpdateStep=6"), std::string::npos) << ini;
}

TEST_F(CliTest, FailingEraseIsAFailedUpdateAndLeavesTheBootloader) {
  // json::array makes the outer level a list whatever the braces inside look like. It holds one
  // fault object with two fields.
  json faults = json::array({{{"request", "0x80"}, {"kind", "fail"}}});
  auto scenario = WriteScenario(OneDevice(Sensor("driver", {{"faults", faults}})));
  auto r = RunCliWith({"update", "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitUpdateFailed) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Error erasing flash!"));
  // With the erase refused, no new firmware is written and the device is not sent back to its
  // application.
  EXPECT_EQ(ReportDevice("sensor")["mode"], "bootloader");
}

TEST_F(CliTest, SeveralDevicesNeedAChoiceAndTheOthersAreLeftAlone) {
  auto scenario = ExampleScenario("two_devices.json");
  // This run writes no report, so the report read further down can only be that of the second run.
  auto unchosen = RunCliWith({"update", "--simulate", scenario});
  EXPECT_EQ(unchosen.Code, kExitNoDevice);
  EXPECT_NE(unchosen.Err.find("--serial"), std::string::npos);

  auto r = RunCliWith({"update", "--serial", "33-67-33-4-49-50-51-57", "--simulate", scenario, "--sim-report",
                       ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_EQ(ReportDevice("sensor")["running_firmware_version"], "0x000A");
  // Leaving the trigger out must be visible on the device too: its flash has not been written
  // once.
  EXPECT_EQ(ReportDevice("trigger")["flash"]["write_cycles"], 0);
  EXPECT_FALSE(r.Logged("Firmware is up to date."));  // the trigger was never shown to the updater
}

TEST_F(CliTest, UnplugInTheMiddleOfTheBlocksThenReplugFinishesWithoutAClick) {
  auto r = RunCliWith({"update", "--simulate", ExampleScenario("unplug_during_flash.json"), "--sim-report",
                       ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Device disconnected."));
  // One cycle was cut short by the unplugging and the second ran after the replug. A count of 1
  // would mean that the interruption did not fall within the writing.
  EXPECT_EQ(ReportDevice("sensor")["flash"]["write_cycles"], 2);
  // The calibration must survive the interruption. The value differs from kCalibration because
  // this sensor is described in the example file.
  EXPECT_EQ(ReportDevice("sensor")["calibration"], "0030000000300000003000000030000032000000");
}

// Both output streams are searched for the key, since prompts and errors go to one and log lines
// to the other.
TEST_F(CliTest, LockedSensorTakesTheKeyFromTheCommandLineWithoutShowingIt) {
  const std::string key = "17-34-51-68-85-102-119-136";
  auto ok = RunCliWith({"update", "--key", key, "--simulate", ExampleScenario("locked_sensor.json")});
  EXPECT_EQ(ok.Code, kExitOk) << ok.Out << ok.Err;
  EXPECT_EQ(ok.Out.find(key), std::string::npos);
  EXPECT_EQ(ok.Err.find(key), std::string::npos);

  // The scenario is read afresh, so the sensor is locked again despite the first run's success. A
  // refused key has a status of its own, apart from a failed update.
  auto wrong = RunCliWith({"update", "--key", "1-2-3-4-5-6-7-9", "--simulate", ExampleScenario("locked_sensor.json")});
  EXPECT_EQ(wrong.Code, kExitNotAccepted) << wrong.Out << wrong.Err;
  EXPECT_NE(wrong.Err.find("Invalid device key or error unlocking device"), std::string::npos);
}

// Here the key arrives as typed input, ended by a newline, and the prompt is expected on the error
// stream so that the output stream keeps only log lines.
TEST_F(CliTest, LockedSensorAsksForTheKeyOnTheTerminal) {
  auto r = RunCliWith({"update", "--simulate", ExampleScenario("locked_sensor.json")},
                      "17-34-51-68-85-102-119-136\n", true);
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Device is locked: Please enter device key to unlock:"), std::string::npos);
}

// The short timeout only keeps the test quick. Running out of time with no device seen must give
// kExitNoDevice and not kExitTimeout.
TEST_F(CliTest, NoDeviceAtAllTimesOutAsNoDevice) {
  auto scenario = WriteScenario(json{{"devices", json::array()}});
  auto r = RunCliWith({"update", "--timeout", "1", "--simulate", scenario});
  EXPECT_EQ(r.Code, kExitNoDevice);
}

}  // namespace
}  // namespace tirlo::test
