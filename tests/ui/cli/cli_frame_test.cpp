// The terminal program with a USB target controller and its frame: the
// listing shows the frame under its controller, and an update by the
// frame's serial number updates the frame.
#include <gtest/gtest.h>

#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

// Each test nests a frame in a controller with PlasticFrame and Controller, writes the scenario to
// the test's own folder and runs the command line on it in-process. The outcome is read from the
// exit code and the captured output and, for updates that must change the frame, from the report
// file the run leaves behind. The frame's image is 0x0005, so the version given to PlasticFrame
// picks the case: 0x0003 is out of date, 0x0005 is current and "none" is a bootloader without
// firmware. OneDevice adds a quit at 60 s with exit code 10, so a hanging run fails its exit code
// check.
constexpr const char* kFrameSerial = "84-70-12-2-49-50-51-52";

// Firmware 0x0008 is current for this controller, so the frame is the one part of the scenario
// that can have an update.
json Controller(const std::string& transport, json frame) {
  return {{"id", "controller"}, {"kind", "target_controller"},       {"transport", transport},
          {"hardware_version", 2}, {"firmware_version", "0x0008"}, {"serial", "67-84-3-3-49-50-51-52"},
          {"frame", frame}};
}

json PlasticFrame(const char* firmware) {
  return {{"product_id", "0x000B"}, {"firmware_version", firmware}, {"serial", kFrameSerial}};
}

class CliFrame : public CliTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CliFrame, UpdateByTheFrameSerialUpdatesTheFrame) {
  auto scenario = WriteScenario(OneDevice(Controller(GetParam(), PlasticFrame("0x0003"))));
  auto r = RunCliWith({"update", "--serial", kFrameSerial, "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Firmware updated successfully!"));
  // The report exists once a run given --sim-report has ended, so this read has to follow
  // RunCliWith.
  json frame = ReportDevice("controller")["frame"];
  EXPECT_EQ(frame["mode"], "application") << frame.dump(2);
  EXPECT_EQ(frame["running_firmware_version"], "0x0005") << frame.dump(2);
}

// Each value reaches the test through GetParam() and becomes the controller's "transport", so the
// update runs once per transport.
INSTANTIATE_TEST_SUITE_P(Transports, CliFrame, ::testing::Values("driver", "winusb"));

// `update` without a serial number first rewrites a frame bootloader that
// waits with no firmware behind an up-to-date controller.
TEST_F(CliTest, UpdateRewritesAnEmptyFrameBootloader) {
  json frame = PlasticFrame("none");
  auto scenario = WriteScenario(OneDevice(Controller("driver", frame)));
  auto r = RunCliWith({"update", "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  // Logged compares whole lines, so the text has to match to the last dot.
  EXPECT_TRUE(r.Logged("Restoring update..."));
  json reported = ReportDevice("controller")["frame"];
  EXPECT_EQ(reported["mode"], "application") << reported.dump(2);
  EXPECT_EQ(reported["running_firmware_version"], "0x0005") << reported.dump(2);
}

TEST_F(CliTest, ListShowsTheFrameUnderItsController) {
  auto scenario = WriteScenario(OneDevice(Controller("driver", PlasticFrame("0x0003"))));
  auto r = RunCliWith({"list", "--json", "--simulate", scenario});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  json list = json::parse(r.Out);
  // The sizes are asserted rather than expected because the lines below index into the arrays.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "target controller");
  EXPECT_EQ(list[0]["verdict"], "up to date");
  ASSERT_EQ(list[0]["targets"].size(), 1u);
  json frame = list[0]["targets"][0];
  EXPECT_EQ(frame["kind"], "frame");
  EXPECT_EQ(frame["model"], "Standard, plastic frame PLASTIC");
  EXPECT_EQ(frame["serial"], kFrameSerial);
  EXPECT_EQ(frame["firmware_version"], "0x0003");
  EXPECT_EQ(frame["image_firmware_version"], "0x0005");
  EXPECT_EQ(frame["verdict"], "update available");

  auto text = RunCliWith({"list", "--simulate", scenario});
  // The two leading spaces belong to the check: they are the indent that puts the frame under its
  // controller.
  EXPECT_NE(text.Out.find("  frame: Standard, plastic frame PLASTIC  serial " + std::string(kFrameSerial)),
            std::string::npos)
      << text.Out;
}

TEST_F(CliTest, UpToDateFrameEndsUpToDate) {
  auto scenario = WriteScenario(OneDevice(Controller("driver", PlasticFrame("0x0005"))));
  auto r = RunCliWith({"update", "--serial", kFrameSerial, "--simulate", scenario});
  EXPECT_EQ(r.Code, kExitUpToDate) << r.Out << r.Err;
}

// The example scenarios run to their ends: an offered frame update, and a
// frame bootloader rewritten without a click.
TEST_F(CliTest, FrameExampleScenarios) {
  for (const char* name : {"frame_update.json", "frame_bootloader_restore.json"}) {
    auto r = RunCliWith({"run", "--yes", "--simulate", ExampleScenario(name), "--sim-report", ReportPath()});
    // One loop body serves both files, so the scenario's name goes into the message to tell which
    // one failed.
    EXPECT_EQ(r.Code, kExitOk) << name << r.Out << r.Err;
    EXPECT_TRUE(r.Logged("Firmware updated successfully!")) << name << r.Out;
  }
}

}  // namespace
}  // namespace tirlo::test
