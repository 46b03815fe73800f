// The terminal program with a network controller and its targets: the
// listing shows every target under its controller, and an update by a
// target's serial number updates that target.
#include <gtest/gtest.h>

#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"

namespace tirlo::test {
namespace {

using json = nlohmann::json;

constexpr const char* kOldSerial = "78-84-13-6-49-50-51-67";
constexpr const char* kNewSerial = "78-84-13-6-49-50-51-65";

json Network(const std::string& transport, json targets) {
  return {{"id", "network"},       {"kind", "network_controller"}, {"transport", transport},
          {"product_id", "0x000E"}, {"hardware_version", 3},        {"firmware_version", "0x0006"},
          {"serial", "78-67-15-4-49-50-51-52"}, {"targets", targets}};
}

json WirelessTarget(int index, const char* firmware, const char* serial) {
  return {{"index", index}, {"product_id", 12}, {"hardware_version", 5}, {"firmware_version", firmware},
          {"serial", serial}};
}

json ReportTarget(const json& controller, int index) {
  for (const auto& t : controller["targets"])
    if (t["index"] == index) return t;
  return nullptr;
}

class CliNetwork : public CliTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CliNetwork, UpdateByTheTargetSerialUpdatesTheTarget) {
  json targets = {WirelessTarget(1, "0x000D", kNewSerial), WirelessTarget(3, "0x000C", kOldSerial)};
  auto scenario = WriteScenario(OneDevice(Network(GetParam(), targets)));
  auto r = RunCliWith({"update", "--serial", kOldSerial, "--simulate", scenario, "--sim-report", ReportPath()});
  EXPECT_EQ(r.Code, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Logged("Firmware updated successfully!")) << r.Out;
  json target = ReportTarget(ReportDevice("network"), 3);
  EXPECT_EQ(target["mode"], "application") << target.dump(2);
  EXPECT_EQ(target["running_firmware_version"], "0x000D") << target.dump(2);
  EXPECT_EQ(target["flash"]["image"], "T485WL_2617_2_FIRMWARE") << target.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Transports, CliNetwork, ::testing::Values("driver", "winusb"));

TEST_F(CliTest, ListShowsEveryTargetUnderItsController) {
  json bootloader = WirelessTarget(9, "0xFFFF", "78-84-13-6-49-50-51-68");
  json blinker = {{"index", 2}, {"product_id", 15}, {"hardware_version", 1}, {"firmware_version", "0x0003"},
                  {"serial", "78-84-16-2-49-50-51-66"}};
  json targets = {WirelessTarget(5, "0x000C", kOldSerial), blinker, bootloader};
  auto scenario = WriteScenario(OneDevice(Network("driver", targets)));
  auto r = RunCliWith({"list", "--json", "--simulate", scenario});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  json list = json::parse(r.Out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "network controller");
  EXPECT_EQ(list[0]["verdict"], "up to date");
  ASSERT_EQ(list[0]["targets"].size(), 3u);
  struct Expected {
    int index;
    const char* kind;
    const char* cls;
    const char* model;
    const char* firmware;
    const char* verdict;
  };
  const Expected expected[] = {
      {2, "network target", "blinker", "Night-mode blinker BLINKER", "0x0003", "no image"},
      {5, "network target", "wireless target", "TIRLO electronic target RMT-01", "0x000C", "update available"},
      {9, "network target bootloader", "bootloader", "Target stub STUB", "0xFFFF",
       "in bootloader (rewritten when the updater runs)"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    json t = list[0]["targets"][i];
    EXPECT_EQ(t["index"], e.index);
    EXPECT_EQ(t["kind"], e.kind);
    EXPECT_EQ(t["class"], e.cls);
    EXPECT_EQ(t["model"], e.model);
    EXPECT_EQ(t["firmware_version"], e.firmware) << e.index;
    EXPECT_EQ(t["verdict"], e.verdict);
    EXPECT_EQ(t["locked"], false);
  }
  EXPECT_EQ(list[0]["targets"][1]["serial"], kOldSerial);
  EXPECT_EQ(list[0]["targets"][1]["image_firmware_version"], "0x000D");

  auto text = RunCliWith({"list", "--simulate", scenario});
  EXPECT_NE(text.Out.find("  network target 5 (wireless target): TIRLO electronic target RMT-01  serial " +
                          std::string(kOldSerial)),
            std::string::npos)
      << text.Out;
}

// Only the first out-of-date target of the network is offered until it is
// updated; asking for another says which one to update first.
TEST_F(CliTest, TargetsOfTheNetworkWaitForTheOneOfferedFirst) {
  json targets = {WirelessTarget(1, "0x000C", kNewSerial), WirelessTarget(3, "0x000C", kOldSerial)};
  auto scenario = WriteScenario(OneDevice(Network("driver", targets)));
  auto r = RunCliWith({"update", "--serial", kOldSerial, "--simulate", scenario});
  EXPECT_EQ(r.Code, kExitNoUpdate) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Another target of the controller is offered first: update " + std::string(kNewSerial)),
            std::string::npos)
      << r.Err;

  json upToDateTarget = json::array({WirelessTarget(1, "0x000D", kNewSerial)});
  auto upToDate = RunCliWith({"update", "--serial", kNewSerial, "--simulate",
                              WriteScenario(OneDevice(Network("driver", upToDateTarget)), "up_to_date.json")});
  EXPECT_EQ(upToDate.Code, kExitUpToDate) << upToDate.Out << upToDate.Err;
}

// `update` counts only a target seen running the image: one whose restart
// into the new firmware is always lost stays in its bootloader and fails;
// one that leaves during its blocks is waited for and rewritten on its return.
TEST_F(CliTest, UpdateOfATargetEndsWithTheTargetSeenRunningTheImage) {
  json never = WirelessTarget(3, "0x000C", kOldSerial);
  // One-element lists are written as arrays: a brace list of one json may
  // be taken for that json itself.
  never["faults"] = json::array({{{"command", "0x62"}, {"kind", "no_answer"}, {"times", 0}}});
  auto stuck = RunCliWith({"update", "--serial", kOldSerial, "--simulate",
                           WriteScenario(OneDevice(Network("driver", json::array({never}))), "stuck.json")});
  EXPECT_EQ(stuck.Code, kExitUpdateFailed) << stuck.Out << stuck.Err;
  EXPECT_TRUE(stuck.Logged("The target did not start its new firmware. Please disconnect/connect and try again."));

  json leaving = WirelessTarget(3, "0x000C", kOldSerial);
  leaving["detach_after_blocks"] = 2000;
  json scenario = OneDevice(Network("winusb", json::array({leaving})));
  scenario["actions"] = json::array({{{"after_line", "Please disconnect/connect and try again."},
                                      {"delay_ms", 300},
                                      {"do", "attach_target"},
                                      {"device", "network"},
                                      {"index", 3}}});
  auto back = RunCliWith({"update", "--serial", kOldSerial, "--simulate", WriteScenario(scenario, "leaves.json"),
                          "--sim-report", ReportPath()});
  EXPECT_EQ(back.Code, kExitOk) << back.Out << back.Err;
  json target = ReportTarget(ReportDevice("network"), 3);
  EXPECT_EQ(target["mode"], "application") << target.dump(2);
  EXPECT_EQ(target["running_firmware_version"], "0x000D") << target.dump(2);
}

// The example scenarios run to their ends: an offered target update, a
// target bootloader rewritten without a click, a target that leaves during
// its update and is rewritten when it is back.
TEST_F(CliTest, NetworkExampleScenarios) {
  for (const char* name :
       {"network_three_targets.json", "network_target_bootloader_restore.json", "network_target_leaves.json"}) {
    auto r = RunCliWith({"run", "--yes", "--simulate", ExampleScenario(name), "--sim-report", ReportPath()});
    EXPECT_EQ(r.Code, kExitOk) << name << r.Out << r.Err;
    EXPECT_TRUE(r.Logged("Firmware updated successfully!")) << name << r.Out;
  }
}

}  // namespace
}  // namespace tirlo::test
