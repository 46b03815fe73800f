// Network controllers in a scenario: a controller with its targets read
// from JSON, the target actions and block rules during a run, and the
// targets in the report.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "sim/models/network_controller_model.h"
#include "sim/scenario/scenario_run.h"
#include "sim/scenario/sim_report.h"
#include "sim/support/data_set.h"
#include "sim/support/frame_host.h"
#include "sim/support/network_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using json = nlohmann::json;
using namespace test;  // the controller's request codes

// The key and table handed to the scenario parser. The parsing test expects a target that names no
// key to hold DataKey().
TFactoryKeys DataKeys() { return {DataKey(), DataTable()}; }

// Holds one scenario per test. A test calls Run() first, since Host() and Report() both
// dereference the run it creates.
class NetworkControllerScenarioTest : public ::testing::Test {
 protected:
  void Run(std::string_view scenarioJson) {
    // The run has to exist before the scope, which takes pointers to its machine and environment,
    // and Start() comes last so that the devices start with the platform in place. Call Run() once
    // per test: a second call would destroy the first run while the old scope still points into
    // it.
    fRun = std::make_unique<TScenarioRun>(ParseScenario(scenarioJson, DataKeys()));
    fScope = std::make_unique<TPlatformScope>(&fRun->Machine(), &fRun->Environment());
    fRun->Start();
  }

  // Makes a new host on each call, so a test that replugs the controller can take a fresh one. The
  // id must be one from the scenario, because the position is dereferenced without a check.
  TSeamHost Host(std::string_view id) { return TSeamHost(*fRun->Position(id)); }

  // bTarget and the firmware version of a target's info block.
  static std::pair<int, int> Info(TSeamHost& host, uint8_t index) {
    // An answer that is missing or not 17 bytes long gives {-1, -1}, which no real mode matches,
    // so a test can tell silence from a wrong mode.
    auto info = TargetCommand(host, index, {kTcInfo}, 17);
    if (!info || info->size() != 17) return {-1, -1};
    // Byte 1 is 1 in the application and 2 in the bootloader. The version is little-endian in
    // bytes 4 and 5, so 0x0D, 0x00 reads as 0x000D.
    return {(*info)[1], (*info)[4] | (*info)[5] << 8};
  }

  // The set's image for the wireless target 2 into the bootloader at
  // `index`: erase, synchronisation block, the blocks of [0, to).
  static bool Write(TSeamHost& host, uint8_t index, size_t to = kFlashAreaSize) {
    // The data set must hold product 12, hardware 5, as the result is dereferenced directly. If
    // the start of the flash fails, no block is sent and the result is false.
    const TTirloUsbFirmware& image = *DataSet().FindById(12, 5);
    return BeginTargetFlash(host, index, image) && WriteTargetBlocks(host, index, ImageArea(image), 0, to);
  }

  // Builds a new report from the present state on every call. To compare two moments, keep the
  // earlier json.
  json Report() const { return SimReport(*fRun, &DataSet()); }

  // Members are destroyed in reverse order, so the scope goes before the run whose machine and
  // environment it points to. Keep this order.
  std::unique_ptr<TScenarioRun> fRun;
  std::unique_ptr<TPlatformScope> fScope;
};

// Checks the parsed state first, then the running bus, so that a value read correctly but not used
// by the simulation also fails.
TEST_F(NetworkControllerScenarioTest, TheControllerAndItsTargetsAreReadFromTheScenario) {
  Run(R"({
    "devices": [{"id": "nc", "kind": "network_controller", "product_id": "0x0022", "firmware_version": 12,
                 "max_command_retries": 3, "timeout_scale": 0.5,
                 "targets": [
                   {"index": 2, "firmware_version": 12},
                   {"index": 5, "product_id": 15, "firmware_version": "none", "serial": "1-2-3-4-5-6-7-8"},
                   {"index": 16, "product_id": 20, "hardware_version": 2, "firmware_version": 5, "locked": true,
                    "lamps": false, "processor": 1611, "miss_answers": 2,
                    "faults": [{"command": "0x21", "kind": "short", "short_count": 3}]},
                   {"index": 9, "firmware_version": 13, "mode": "bootloader", "attached": false}]}]
  })");
  const TDeviceState& s = fRun->Scenario().Devices[0].State;
  EXPECT_EQ(s.Kind, TDeviceKind::NetworkController);
  EXPECT_EQ(s.ProductId, 0x0022);
  EXPECT_EQ(s.VersionHW, 4) << "product 0x22 is hardware 4";
  EXPECT_EQ(s.MaxCommandRetries, 3);
  EXPECT_EQ(s.TimeoutScale, 0.5);
  ASSERT_EQ(s.Targets.size(), 4u);
  // Index 2 gives only a firmware version. Product 12, hardware 5, application mode and the
  // factory key are what the parser fills in.
  const TNetworkTargetState& wl = s.Targets.at(2);
  EXPECT_EQ(wl.ProductId, 12);
  EXPECT_EQ(wl.VersionHW, 5);
  EXPECT_EQ(wl.Mode, TTargetMode::Application);
  EXPECT_EQ(wl.FactoryKey, DataKey());
  EXPECT_NE(wl.SerialNum, s.Targets.at(16).SerialNum) << "each target has a serial number of its own";
  // With firmware "none" and no "mode" in the JSON, the target is put in its bootloader.
  EXPECT_EQ(s.Targets.at(5).Mode, TTargetMode::Bootloader);
  EXPECT_EQ(s.Targets.at(5).SerialNum.ToStr(), "1-2-3-4-5-6-7-8");
  const TNetworkTargetState& rf = s.Targets.at(16);
  EXPECT_TRUE(rf.Locked);
  // "lamps": false ends up as a zero in the second capability byte.
  EXPECT_EQ(rf.Capabilities[1], 0);
  EXPECT_EQ(rf.ProcessorId, 1611);
  EXPECT_EQ(rf.MissAnswers, 2u);
  ASSERT_EQ(rf.Faults.size(), 1u);
  EXPECT_EQ(rf.Faults[0].Kind, TTargetFault::TKind::Short);
  // A detached target is still an entry of Targets, so the size above is 4 although only three
  // targets are on the bus.
  EXPECT_FALSE(s.Targets.at(9).Attached);

  TSeamHost host = Host("nc");
  ASSERT_TRUE(PowerOn(host));
  // Each pair is a bus index and a mode, 1 for application and 2 for bootloader. Index 9 is
  // missing because it is not attached, and a single packet covers all three others.
  EXPECT_EQ(Packets(host.TakeBytes()), std::vector<TBytes>{StatusPacket({{2, 1}, {5, 2}, {16, 1}})});
  // The target misses two answers, and the controller's three retries cover them. The answer that
  // then comes is cut by the "short" fault from the 10 bytes asked for to short_count, 3.
  EXPECT_EQ(TargetCommand(host, 16, {0x21}, 10), (TBytes{25, 30, 128})) << "two misses, three retries, cut";
}

// A target leaving after its 100th block comes back as its bootloader
// without firmware and is rewritten; the report tells what it runs.
TEST_F(NetworkControllerScenarioTest, ATargetTakenOffMidUpdateIsRewrittenWhenItIsBack) {
  Run(R"({
    "devices": [{"id": "nc", "kind": "network_controller", "hardware_version": 3, "firmware_version": 6,
                 "targets": [{"index": 3, "firmware_version": 12, "serial": "78-84-13-6-49-50-51-67",
                              "detach_after_blocks": 100}]}],
    "actions": [{"after_line": "back", "do": "attach_target", "device": "nc", "index": 3}]
  })");
  // The scenario ties the target's return to the log line "back" and not to a time, so the test
  // decides when it happens.
  TSeamHost host = Host("nc");
  ASSERT_TRUE(PowerOn(host));
  // The target starts in its application, and Write() talks to the bootloader, so the switch has
  // to come first.
  ASSERT_TRUE(TargetCommand(host, 3, {kTcSwitchToStub}));
  EXPECT_FALSE(Write(host, 3)) << "the target leaves after block 100";
  EXPECT_EQ(Info(host, 3).first, -1);
  // The report still lists a target that is off the bus. Its flash is invalid because the erase
  // was done and the update never reached its validation.
  json target = Report()["devices"][0]["targets"][0];
  EXPECT_FALSE(target["attached"]);
  EXPECT_FALSE(target["flash"]["valid"]);

  // The action names no "target", so the one that left comes back, with the flash as the broken
  // update left it.
  fRun->LineLogged("back");
  EXPECT_EQ(Info(host, 3), std::make_pair(2, int{kNoFirmware})) << "an erased target comes up as its bootloader";
  // This time all blocks go through: the limit of 100 blocks does not take the target off again.
  ASSERT_TRUE(Write(host, 3));
  // Validation has to answer 1 before the reconnect, which then starts the target from its new
  // flash.
  ASSERT_EQ(ValidateTarget(host, 3), 1);
  ASSERT_TRUE(TargetCommand(host, 3, {kTsReconnect}));
  // Mode 1 with version 0x0D, which is 13: the target now runs the image's version, not the 12 it
  // began with.
  EXPECT_EQ(Info(host, 3), std::make_pair(1, 0x0D));

  json report = Report()["devices"][0];
  EXPECT_EQ(report["kind"], "network_controller");
  EXPECT_TRUE(report["targets_powered"]);
  // The whole array is compared, so a key added to a target's report has to be added here too.
  // write_cycles is 2 because the interrupted update counts as well as the complete one.
  EXPECT_EQ(report["targets"], json::parse(R"([{
    "index": 3, "attached": true, "mode": "application", "serial": "78-84-13-6-49-50-51-67",
    "product_id": "0x000C", "hardware_version": "0x0005", "running_firmware_version": "0x000D",
    "flash": {"valid": true, "firmware_version": "0x000D", "image": "T485WL_2617_2_FIRMWARE", "write_cycles": 2},
    "locked": false,
    "command_timeouts": {"application": {"0x20": "0x0000", "0xF0": "0x0000"},
                         "bootloader": {"0x20": "0x0000", "0x60": "0xBA98", "0x61": "0x87D0", "0x62": "0x0000",
                                        "0x63": "0xF530", "0x65": "0x0000"}}}])"));
}

// The updater cuts the bus's power when it closes: the report shows the bus
// as the updater left it before that cut, until the power is back or the
// controller leaves.
TEST_F(NetworkControllerScenarioTest, TheReportShowsTheBusAsTheUpdaterLeftItBeforeItsPowerCut) {
  Run(R"({
    "devices": [{"id": "nc", "kind": "network_controller", "firmware_version": 6,
                 "targets": [{"index": 2, "firmware_version": 13}, {"index": 5, "firmware_version": 13}]}]
  })");
  TSeamHost host = Host("nc");
  ASSERT_TRUE(PowerOn(host));
  // Being in the bootloader does not mean that the firmware is lost: the flash stays valid, and
  // the next power cycle starts the application again. That makes the mode a good marker for
  // whether the report shows the state before or after a cut.
  ASSERT_TRUE(TargetCommand(host, 2, {kTcSwitchToStub})) << "left in its bootloader with a valid flash";
  // Taken with the power still on, as the picture the report must keep after the cut.
  json before = Report()["devices"][0];
  EXPECT_FALSE(before["targets_power_cut_by_updater"]);
  ASSERT_TRUE(PowerOn(host, false));
  json nc = Report()["devices"][0];
  // Both targets are compared in full, so no field may give the power cut away.
  EXPECT_EQ(nc["targets"], before["targets"]) << "the power cut does not show";
  EXPECT_EQ(nc["targets"][0]["mode"], "bootloader");
  EXPECT_TRUE(nc["targets_powered"]);
  EXPECT_TRUE(nc["targets_power_cut_by_updater"]);

  // Power coming back ends the kept picture, and the report follows the live bus again.
  ASSERT_TRUE(PowerOn(host));
  nc = Report()["devices"][0];
  EXPECT_EQ(nc["targets"][0]["mode"], "application") << "the power cycle started it from its flash";
  // Target 5 goes to its bootloader this time, so a kept picture that outlived the unplugging
  // would show "bootloader" below.
  ASSERT_TRUE(TargetCommand(host, 5, {kTcSwitchToStub}));
  ASSERT_TRUE(PowerOn(host, false));
  fRun->Position("nc")->Unplug();
  nc = Report()["devices"][0];
  EXPECT_FALSE(nc["targets_powered"]) << "the controller left, with the power";
  EXPECT_FALSE(nc["targets_power_cut_by_updater"]);
  // Targets are listed by index, so entry 1 is index 5. It reads "application" and no longer the
  // bootloader mode it had before the cut.
  EXPECT_EQ(nc["targets"][1]["mode"], "application");
}

// Two limits meet here: a fault that refuses one block, and an unplugging that counts blocks
// across both writes.
TEST_F(NetworkControllerScenarioTest, AControllerUnpluggedMidUpdateComesBackWithoutPower) {
  Run(R"({
    "devices": [{"id": "nc", "kind": "network_controller", "transport": "winusb", "firmware_version": 6,
                 "unplug_after_target_blocks": 10,
                 "targets": [{"index": 1, "firmware_version": "none",
                              "faults": [{"command": "0x61", "kind": "zero_result", "skip": 3}]}]}]
  })");
  TSeamHost host = Host("nc");
  ASSERT_TRUE(PowerOn(host));
  // "skip": 3 lets three blocks pass and answers the fourth with zero, which makes the write give
  // up.
  EXPECT_FALSE(Write(host, 1)) << "the fourth block is refused";
  // The fault strikes only once. Otherwise this write would stop at its first block, and the count
  // would not get to the ten that unplug the controller.
  EXPECT_FALSE(Write(host, 1)) << "the tenth block in all unplugs";
  EXPECT_FALSE(fRun->Position("nc")->Present());
  EXPECT_FALSE(Report()["devices"][0]["targets_powered"]);
  fRun->Position("nc")->Replug();
  // The first host was opened on the controller that went away, so the replugged one needs a host
  // of its own.
  TSeamHost again = Host("nc");
  // The controller comes back with the target power off, so every entry of the status table is
  // zero until PowerOn().
  EXPECT_EQ(again.Read(kNcStatusTable, 16), TBytes(16, 0));
  ASSERT_TRUE(PowerOn(again));
  EXPECT_EQ(Info(again, 1), std::make_pair(2, int{kNoFirmware}));
  // A block sent with no erase or synchronisation block before it in this session. It would only
  // be taken if the bootloader still remembered the earlier start.
  TBytes block = {kTsWrite, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(TargetCommand(again, 1, block, 1), TBytes{0}) << "the bootloader's RAM is gone";
  json target = Report()["devices"][0]["targets"][0];
  EXPECT_EQ(target["mode"], "bootloader");
  // While the target is in its bootloader the report gives JSON null here, not the kNoFirmware
  // number that Info() returns.
  EXPECT_EQ(target["running_firmware_version"], nullptr);
}

// Each action has a log line of its own, so the test fires them one by one and can tell which
// packets belong to which.
TEST_F(NetworkControllerScenarioTest, ActionsOnTheBus) {
  Run(R"({
    "devices": [{"id": "nc", "kind": "network_controller", "product_id": "0x0022", "firmware_version": 12,
                 "targets": [{"index": 1, "firmware_version": 13}]}],
    "actions": [{"after_line": "cut", "do": "cut_target_power", "device": "nc", "index": 1},
                {"after_line": "off", "do": "detach_target", "device": "nc", "index": 1},
                {"after_line": "new", "do": "attach_target", "device": "nc", "index": 7,
                 "target": {"product_id": 18, "firmware_version": "none"}},
                {"after_line": "zap", "do": "overcharge", "device": "nc"}]
  })");
  TSeamHost host = Host("nc");
  ASSERT_TRUE(PowerOn(host));
  // Throws away the packets of the power-on, so that the first step sees only its own.
  host.TakeBytes();
  // A line to log and exactly the packets it must cause. "cut" gives two: an empty bus, then index
  // 1 back in its application. After "off" the bus is empty, so "new" lists index 7 alone, in mode
  // 2 because it has no firmware.
  struct TStep {
    const char* Line;
    std::vector<TBytes> Packets;
  } steps[] = {
      {"cut", {StatusPacket({}), StatusPacket({{1, 1}})}},
      {"off", {StatusPacket({})}},
      {"new", {StatusPacket({{7, 2}})}},
      {"zap", {TBytes{3, 0xCC, 1}}},
  };
  // The steps build on each other's bus, so their order matters: "new" would report index 1 as
  // well if "off" had not run.
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Line);
    fRun->LineLogged(step.Line);
    EXPECT_EQ(Packets(host.TakeBytes()), step.Packets);
  }
  EXPECT_EQ(Info(host, 7), std::make_pair(2, int{kNoFirmware}));
  // Entry 1 is index 7, because the detached index 1 still takes entry 0. Product 18 is printed as
  // 0x0012.
  EXPECT_EQ(Report()["devices"][0]["targets"][1]["product_id"], "0x0012");
}

// A target action while the controller is between its firmware and its
// USB bootloader waits for it; in the bootloader the target comes off
// silently and the controller finds it off when it returns.
TEST_F(NetworkControllerScenarioTest, TargetActionsWaitForAControllerOnTheMove) {
  Run(R"({
    "devices": [{"id": "nc", "kind": "network_controller", "reenumeration_delay_ms": 50,
                 "targets": [{"index": 4, "firmware_version": 13}]}],
    "actions": [{"after_line": "off", "do": "detach_target", "device": "nc", "index": 4}]
  })");
  {
    // The host lives in a block of its own, so it is closed before the test waits for the
    // controller to return.
    TSeamHost host = Host("nc");
    ASSERT_TRUE(host.Plain(0xFF));
  }
  // The 50 ms re-enumeration delay leaves a gap with no model at the position. The action has to
  // fire inside that gap, or the test would not show any waiting.
  ASSERT_EQ(fRun->Position("nc")->Model(), nullptr);
  fRun->LineLogged("off");
  // A bound far above the 50 ms delay, so that a lost action fails the test and does not hang it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The model and presence are checked first, so the report is read only once the controller is
  // back.
  auto detached = [&] {
    return fRun->Position("nc")->Model() && fRun->Position("nc")->Present() &&
           !Report()["devices"][0]["targets"][0]["attached"].get<bool>();
  };
  while (!detached() && std::chrono::steady_clock::now() < deadline) {
    // Messages are processed between the checks, because a plain sleep would leave this thread's
    // queue standing while the test waits for the controller.
    Messages().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(detached());
  // This is the controller's own mode: the detach took effect in the USB bootloader, without
  // waiting for its firmware.
  EXPECT_EQ(Report()["devices"][0]["mode"], "bootloader");
}

// The examples show what they say: which targets the set's images would
// update, and which sit in their bootloader without firmware.
TEST(NetworkControllerScenario, TheExamplesHoldTheTargetsTheyDescribe) {
  // The counts expected of each example. Targets in neither of the last two are up to date: with
  // 3, 1 and 0, two of the three need nothing.
  struct TCase {
    const char* File;
    size_t Targets, OutOfDate, WithoutFirmware;
  } cases[] = {
      {"network_three_targets.json", 3, 1, 0},
      {"network_target_bootloader_restore.json", 1, 0, 1},
      {"network_target_leaves.json", 1, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TScenario scenario = LoadScenarioFile(std::string(TIRLO_DATA_DIR) + "/scenarios/" + c.File, DataKeys());
    ASSERT_EQ(scenario.Devices.size(), 1u);
    const TDeviceState& nc = scenario.Devices[0].State;
    const TTirloUsbFirmware* own = DataSet().FindById(nc.ProductId, nc.VersionHW);
    ASSERT_NE(own, nullptr);
    // Equality, not "at least": an example with an outdated controller would offer a second update
    // beside the one it describes.
    EXPECT_EQ(nc.VersionFW, own->VersionFW()) << "the controller itself is up to date";
    size_t outOfDate = 0, withoutFirmware = 0;
    for (const auto& [index, t] : nc.Targets) {
      const TTirloUsbFirmware* image = DataSet().FindById(t.ProductId, t.VersionHW);
      ASSERT_NE(image, nullptr) << "index " << int{index};
      // Flash validity is asked first, so a target without firmware goes into one count only and
      // its version is never compared with the image's.
      if (!t.FlashValid()) ++withoutFirmware;
      else if (t.VersionFW < image->VersionFW()) ++outOfDate;
    }
    EXPECT_EQ(nc.Targets.size(), c.Targets);
    EXPECT_EQ(outOfDate, c.OutOfDate);
    EXPECT_EQ(withoutFirmware, c.WithoutFirmware);
  }
}

// The cases also mark the limits: indexes 0 and 17 are refused with different messages, and an
// empty "targets" list is already an error on another kind of device.
TEST(NetworkControllerScenario, MistakesAreReportedWithWhereAndWhat) {
  // Message is only a part of the expected text, so wording around it may change without breaking
  // the case.
  struct TCase {
    const char* Json;
    const char* Message;
  } cases[] = {
      {R"({"devices": [{"id": "s", "targets": []}]})", "only a network_controller has targets"},
      {R"({"devices": [{"id": "n", "kind": "network_controller", "targets": [{}]}]})",
       "devices[0].targets[0]: needs an \"index\""},
      {R"({"devices": [{"id": "n", "kind": "network_controller", "targets": [{"index": 0}]}]})",
       "bus indexes count from 1"},
      {R"({"devices": [{"id": "n", "kind": "network_controller", "targets": [{"index": 17}]}]})", "out of range"},
      {R"({"devices": [{"id": "n", "kind": "network_controller", "targets": [{"index": 1}, {"index": 1}]}]})",
       "bus index 1 used twice"},
      {R"({"devices": [{"id": "n", "kind": "network_controller",
                        "targets": [{"index": 1, "firmware_version": "none", "mode": "application"}]}]})",
       "a target without firmware runs its bootloader"},
      {R"({"devices": [{"id": "n", "kind": "network_controller",
                        "targets": [{"index": 1, "faults": [{"kind": "fail"}]}]}]})",
       "unknown fault \"fail\" (no_answer, short, zero_result)"},
      {R"({"devices": [{"id": "n", "kind": "network_controller", "timeout_scale": -1}]})",
       "must be a number of at least 0"},
      {R"({"devices": [{"id": "s"}], "actions": [{"at_ms": 1, "do": "detach_target", "device": "s", "index": 1}]})",
       "is no network_controller"},
      {R"({"devices": [{"id": "n", "kind": "network_controller"}],
           "actions": [{"at_ms": 1, "do": "detach_target", "device": "n"}]})",
       "needs an \"index\""},
      {R"({"devices": [{"id": "n", "kind": "network_controller"}],
           "actions": [{"at_ms": 1, "do": "overcharge", "device": "n", "index": 1}]})",
       "belongs to the target actions"},
      {R"({"devices": [{"id": "n", "kind": "network_controller"}],
           "actions": [{"at_ms": 1, "do": "attach_target", "device": "n", "index": 2, "target": {"index": 2}}]})",
       "the action names the index"},
      {R"({"devices": [{"id": "n", "kind": "network_controller"}],
           "actions": [{"at_ms": 1, "do": "attach_target", "device": "n", "index": 2,
                        "target": {"detach_after_blocks": 1}}]})",
       "belongs to a device's target"},
  };
  for (const TCase& c : cases) {
    try {
      // Parsing alone must throw, so no run is built and empty keys are enough. Returning normally
      // is the failure, and an exception of another type is not caught here and fails the test
      // too.
      ParseScenario(c.Json, {});
      ADD_FAILURE() << "accepted: " << c.Json;
    } catch (const TScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tirlo::sim
