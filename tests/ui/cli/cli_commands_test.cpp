// The program's other commands and its behaviour around the update: image
// and device listings, the offer without a terminal, restarts, Ctrl-C,
// usage and scenario errors, and the built program on the demo scenario.
#include <gtest/gtest.h>

#include <fstream>

#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"
#include "ui/cli/interrupt_signal.h"
#include "ui/support/run_program.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

TEST_F(CliTest, ImagesListsTheEmbeddedSet) {
  auto r = RunCliWith({"images", "--json"});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  json images = json::parse(r.Out);
  // The count and the position 18 below are fixed expectations: adding, removing or reordering
  // embedded images means changing them here.
  ASSERT_EQ(images.size(), 27u);
  EXPECT_EQ(images[18]["name"], "SENSOR_235_FIRMWARE");
  EXPECT_EQ(images[18]["product_id"], "0x0020");
  EXPECT_EQ(images[18]["firmware_version"], "0x000A");
  for (const auto& image : images) EXPECT_EQ(image["valid"], true) << image["name"];
  auto text = RunCliWith({"images"});
  EXPECT_NE(text.Out.find("SENSOR_235_FIRMWARE"), std::string::npos);
}

TEST_F(CliTest, ListShowsIdentityAndVerdictWithoutWritingAnything) {
  auto r = RunCliWith({"list", "--json", "--simulate", ExampleScenario("two_devices.json"), "--sim-report",
                       ReportPath()});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  json devices = json::parse(r.Out);
  ASSERT_EQ(devices.size(), 2u);  // the pulse sensor is plugged later
  // The two verdicts cover both outcomes: the trigger needs nothing, while the sensor runs 0x0009
  // against an image of 0x000A.
  EXPECT_EQ(devices[0]["kind"], "trigger");
  EXPECT_EQ(devices[0]["verdict"], "up to date");
  EXPECT_EQ(devices[1]["kind"], "sensor");
  EXPECT_EQ(devices[1]["serial"], "33-67-33-4-49-50-51-57");
  EXPECT_EQ(devices[1]["firmware_version"], "0x0009");
  EXPECT_EQ(devices[1]["image_firmware_version"], "0x000A");
  EXPECT_EQ(devices[1]["verdict"], "update available");
  // An update would have to keep the device's parameters; an empty list in the report shows that
  // listing stored none.
  EXPECT_TRUE(Report()["parameter_files"].empty());
}

TEST_F(CliTest, ListSaysWhenAnotherProgramHoldsTheDevice) {
  // A device that cannot be opened is still listed, with "opened" false and a verdict that gives
  // the reason, and the command itself succeeds.
  json sensor = {{"id", "sensor"}, {"kind", "sensor"}, {"transport", "winusb"}, {"held_elsewhere", true}};
  auto r = RunCliWith({"list", "--json", "--simulate", WriteScenario(OneDevice(sensor))});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  json devices = json::parse(r.Out);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["opened"], false);
  EXPECT_EQ(devices[0]["verdict"], "in use by another program");
}

TEST_F(CliTest, ListNamesABootloaderWaitingToBeRewritten) {
  // With "none" as its firmware the device has only its bootloader to show, yet the listing must
  // still find the image that fits it.
  auto scenario = WriteScenario(OneDevice({{"id", "s"}, {"firmware_version", "none"}}));
  auto r = RunCliWith({"list", "--json", "--simulate", scenario});
  json devices = json::parse(r.Out);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["kind"], "bootloader");
  EXPECT_EQ(devices[0]["image_firmware_version"], "0x000A");
}

TEST_F(CliTest, OfferWithoutTerminalOrYesStopsThere) {
  auto scenario = WriteScenario(OneDevice({{"id", "s"}, {"firmware_version", 9}}));
  auto r = RunCliWith({"--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitNotAccepted) << r.Out << r.Err;
  // The offer has to be logged without programming mode being entered. The report then confirms it
  // from the device's side: the sensor still runs 0x0009.
  EXPECT_TRUE(r.Logged("Newer firmware found. To update click \"Update\" button"));
  EXPECT_FALSE(r.Logged("Entering programming mode..."));
  EXPECT_EQ(ReportDevice("s")["running_firmware_version"], "0x0009");
}

TEST_F(CliTest, OfferAnsweredYesAtThePromptUpdates) {
  json s = OneDevice({{"id", "s"}, {"firmware_version", 9}});
  // The quit action is tied to the success line, so the run ends only after the update has been
  // reported. It is appended, which keeps any actions the scenario already has.
  s["actions"].push_back({{"after_line", "SUCCESS! Firmware updated."}, {"do", "quit"}});
  // This run gets the answer "y" and a flag that the test above leaves out; without them the same
  // offer ended in kExitNotAccepted.
  auto r = RunCliWith({"run", "--simulate", WriteScenario(s)}, "y\n", true);
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Update the firmware now? [y/N]"), std::string::npos);
  EXPECT_TRUE(r.Logged("SUCCESS! Firmware updated."));
}

TEST_F(CliTest, UpdaterRestartedDuringTheUpdateFinishesIt) {
  auto r = RunCliWith({"run", "--yes", "--simulate", ExampleScenario("interrupted_update.json"), "--sim-report",
                       ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Stub plugged in, serial number is 33-67-33-4-49-50-51-58"));
  EXPECT_TRUE(r.Logged("SUCCESS! Firmware updated."));
  // The success line alone would not show that the parameters survived the restart, so the
  // calibration is read back from the simulated device.
  EXPECT_EQ(ReportDevice("sensor")["calibration"], "0060000000600000006000000060000040000000");
}

TEST_F(CliTest, RefusedRestoreShowsTheNoticeAtTheNextPlugIn) {
  auto r = RunCliWith({"run", "--yes", "--simulate", ExampleScenario("refused_restore.json")});
  // A refused restore does not turn the run into a failure: the status is still kExitOk, and the
  // user learns of it from the logged lines below.
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Cannot restore device parameters."));
  EXPECT_TRUE(r.Logged("Unable to restore device parameters."));
  EXPECT_TRUE(r.Logged("or use device-specific calibration tools."));
}

TEST_F(CliTest, UnusableDataFolderEndsAtStart) {
  // A plain file stands where the data folder should be. The temporary stream closes at the end of
  // this statement, so the file is complete before the program starts.
  std::ofstream(fFolder / "file") << "not a folder";
  auto scenario = WriteScenario(OneDevice({{"id", "s"}}, {{"data_folder", (fFolder / "file").string()}}));
  auto r = RunCliWith({"--simulate", scenario});
  EXPECT_EQ(r.Code, kCliExitStartFailed);
  EXPECT_NE(r.Err.find("Error: Cannot access user folder \""), std::string::npos) << r.Err;
  // The start fails before anything reaches standard output; the error goes to the error stream
  // alone.
  EXPECT_EQ(r.Out, "");
}

TEST_F(CliTest, CtrlCEndsTheRunCleanly) {
  auto scenario = WriteScenario(json{{"devices", json::array({{{"id", "s"}, {"firmware_version", "0x000A"}}})}});
  // The request is already pending when the run begins, yet the log must contain the verdict on
  // the device, so the run may not quit before handling it.
  SetInterruptRequested(true);
  auto r = RunCliWith({"--simulate", scenario});
  // The request outlives the call, so it is withdrawn here; otherwise a later run in the same
  // process could end as interrupted.
  SetInterruptRequested(false);
  EXPECT_EQ(r.Code, kExitInterrupted);
  EXPECT_TRUE(r.Logged("Firmware is up to date."));
}

TEST_F(CliTest, DevicePluggedAtATimeAndQuitAfterALineWithItsStatus) {
  // The two quit actions carry different statuses, so the result tells which one fired: 42 means
  // that the line was seen, 10 that the run lasted until the fallback at 20000 ms.
  json s = {{"devices", json::array({{{"id", "t"}, {"kind", "trigger"}, {"firmware_version", "0x000B"}, {"plug", 200}}})},
            {"actions", json::array({{{"after_line", "Firmware is up to date."}, {"do", "quit"}, {"exit_code", 42}},
                                     {{"at_ms", 20000}, {"do", "quit"}, {"exit_code", 10}}})}};
  auto r = RunCliWith({"--simulate", WriteScenario(s)});
  EXPECT_EQ(r.Code, 42) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Firmware is up to date."));
}

TEST_F(CliTest, UsageAndScenarioErrorsHaveTheirOwnStatus) {
  EXPECT_EQ(RunCliWith({"--no-such-option"}).Code, kExitUsage);
  // A simulation report is refused when there is no simulation to report on.
  EXPECT_EQ(RunCliWith({"--sim-report", "x.json"}).Code, kExitUsage);
  // A device may be picked by serial number or by path, but not by both at once.
  EXPECT_EQ(RunCliWith({"update", "--serial", "1-2-3-4-5-6-7-8", "--path", "p"}).Code, kExitUsage);
  // A time-out that does not fit the milliseconds the updater counts in.
  for (const char* seconds : {"4294968", "536870912", "-1"}) {
    // In 32 bits the limit is 4294967295 ms. 4294968 s is 4294968000 ms, just 705 too many.
    // 536870912 s is 2^29 * 1000 = 125 * 2^32 ms, which would wrap to exactly 0 and pass a check
    // made after the multiplication.
    auto timeout = RunCliWith({"update", "--all", "--timeout", seconds});
    EXPECT_EQ(timeout.Code, kExitUsage) << seconds;
    EXPECT_NE(timeout.Err.find("--timeout"), std::string::npos) << timeout.Err;
  }
  EXPECT_EQ(RunCliWith({"--help"}).Code, kExitOk);
  // A missing scenario file, a scenario of the wrong shape and a report that cannot be written
  // share one status; the message tells the first two apart.
  auto missing = RunCliWith({"list", "--simulate", (fFolder / "missing.json").string()});
  EXPECT_EQ(missing.Code, kCliExitScenario);
  EXPECT_NE(missing.Err.find("cannot read scenario file"), std::string::npos);
  auto bad = RunCliWith({"list", "--simulate", WriteScenario(json{{"devices", 3}})});
  EXPECT_EQ(bad.Code, kCliExitScenario);
  EXPECT_NE(bad.Err.find("scenario.devices: must be a list"), std::string::npos);
  // The empty scenario is acceptable, so the failure comes from the report path, whose folders do
  // not exist.
  auto unwritable = RunCliWith({"images", "--simulate", WriteScenario(json::object()), "--sim-report",
                                (fFolder / "no" / "such" / "r.json").string()});
  EXPECT_EQ(unwritable.Code, kCliExitScenario);
}

// The built program on its built-in demo, as the README's run command runs
// it without a terminal.
TEST_F(CliTest, ProgramRunsTheBuiltInDemo) {
  // Here a separate process runs instead of RunCliWith, so the test relies on the exit status and
  // on the report that the program leaves behind.
  const int code =
      RunProgram(TIRLO_CLI_PROGRAM, {"--simulate", "demo", "--yes", "--sim-report", ReportPath()}, fFolder / "out.txt");
  EXPECT_EQ(code, kExitOk);
  json sensor = ReportDevice("sensor");
  EXPECT_EQ(sensor["running_firmware_version"], "0x000A");
  // The calibration is checked next to the new version, because an update that lost the device's
  // parameters would still show 0x000A.
  EXPECT_EQ(sensor["calibration"], "00100000F00F0000E80F0000081000007D000000");
}

}  // namespace
}  // namespace tirlo::test
