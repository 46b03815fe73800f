// Target controllers in a scenario: a controller with a frame read from
// JSON, the frame actions and faults during a run, and the frame in the
// report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "sim/models/target_controller_model.h"
#include "sim/scenario/scenario_run.h"
#include "sim/scenario/sim_report.h"
#include "sim/support/data_set.h"
#include "sim/support/frame_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using json = nlohmann::json;

using namespace test;  // the controller's request codes

// Sends the controller itself into its USB bootloader; kSwitchTargetToStub, used in the first
// test, moves the attached frame instead.
constexpr uint8_t kSwitchToStub = 0xFF;

TFactoryKeys DataKeys() { return {test::DataKey(), test::DataTable()}; }

// A test calls Run once, before anything else: the other helpers dereference fRun. A second Run
// would free the first run's machine while the old platform scope still points at it.
class TargetControllerScenarioTest : public ::testing::Test {
 protected:
  // The scope goes in before Start, so whatever the run does through the platform from its first
  // moment on lands on the scenario's machine and environment.
  void Run(std::string_view scenarioJson) {
    fRun = std::make_unique<TScenarioRun>(ParseScenario(scenarioJson, DataKeys()));
    fScope = std::make_unique<TPlatformScope>(&fRun->Machine(), &fRun->Environment());
    fRun->Start();
  }

  // The id must be one of the scenario's, since the position is dereferenced unchecked. A test
  // takes a new host after a replug.
  TSeamHost Host(std::string_view id) { return TSeamHost(*fRun->Position(id)); }

  // bTarget and the firmware version of the frame info.
  static std::pair<int, int> Frame(TSeamHost& host) {
    // Byte 0 is bTarget: the tests see 0 with the frame off, 1 for its application and 2 for its
    // bootloader. The version is low byte first, so 05 00 reads as 5. A stall or a short answer
    // gives {-1, -1}, which matches no expected pair.
    auto info = host.Read(kGetFrameInfo, 16);
    if (!info || info->size() != 16) return {-1, -1};
    return {(*info)[0], (*info)[6] | (*info)[7] << 8};
  }

  // The plastic frame's image from the set: erase, synchronisation block,
  // and the blocks of [0, to); false at the first stall.
  static bool Write(TSeamHost& host, size_t to = kFlashAreaSize) {
    // Product 0x000B, hardware 1; the set must hold this image, because the result of the lookup
    // is dereferenced unchecked. Its firmware version is 5, as the last report of the first test
    // shows.
    const TTirloUsbFirmware& image = *DataSet().FindById(0x000B, 1);
    // No block is sent when the erase or the synchronisation block is refused, so false can come
    // from either part. The bound is a byte offset, not a count of blocks.
    return BeginFrameFlash(host, image) && WriteFrameBlocks(host, ImageArea(image), 0, to);
  }

  // Built anew from the run's present state, so a test has to call it again after each change it
  // wants to see.
  json Report() const { return SimReport(*fRun, &test::DataSet()); }

  // Declared before the scope so that it is destroyed after it: the scope holds pointers to this
  // run's machine and environment.
  std::unique_ptr<TScenarioRun> fRun;
  std::unique_ptr<TPlatformScope> fScope;
};

// The frame keeps its own flash while it is off. The first Write erases it and breaks off, and the
// second, after the frame is back, must start from the erase again.
TEST_F(TargetControllerScenarioTest, AFrameTakenOffMidUpdateIsRewrittenWhenItIsBack) {
  Run(R"({
    "devices": [{"id": "tc", "kind": "target_controller", "firmware_version": 8,
                 "frame": {"product_id": 11, "firmware_version": 3, "serial": "84-70-12-2-49-50-51-53",
                           "locked": true, "detach_after_blocks": 100}}],
    "actions": [{"after_line": "back", "do": "attach_frame", "device": "tc"}]
  })");
  const TScenarioDevice& device = fRun->Scenario().Devices[0];
  // The device state describes the controller; the frame's own product, 11 or 0x000B, is kept
  // apart in State.Frame.
  EXPECT_EQ(device.State.ProductId, 0x0002);
  EXPECT_EQ(device.State.VersionHW, 2) << "the controller's image is for hardware 2";
  ASSERT_TRUE(device.State.Frame.has_value());
  EXPECT_EQ(device.State.Frame->FactoryKey, test::DataKey());

  TSeamHost host = Host("tc");
  EXPECT_EQ(Frame(host), std::make_pair(1, 3));
  ASSERT_TRUE(host.Plain(kSwitchTargetToStub));
  EXPECT_FALSE(Write(host)) << "the frame is taken off after block 100";
  // The controller still answers without its frame, with bTarget 0 instead of a stall.
  EXPECT_EQ(Frame(host).first, 0);
  json frame = Report()["devices"][0]["frame"];
  EXPECT_FALSE(frame["attached"]);
  EXPECT_FALSE(frame["flash"]["valid"]);

  // Triggers the scenario's "back" action. That action names no frame of its own, so the one taken
  // off returns, with its serial number and its half-written flash.
  fRun->LineLogged("back");
  EXPECT_EQ(Frame(host), std::make_pair(2, int{kNoFirmware})) << "an erased frame comes up as its bootloader";
  // The same image goes through whole this time: the detachment after 100 blocks happens once and
  // does not start counting again.
  ASSERT_TRUE(Write(host));
  ASSERT_TRUE(host.Plain(kFrameValidate));
  ASSERT_TRUE(host.Plain(kReconnectTarget));
  EXPECT_EQ(Frame(host), std::make_pair(1, 5));

  frame = Report()["devices"][0]["frame"];
  // Two write cycles, because the Write that broke off counts as well as the complete one.
  EXPECT_EQ(frame, json::parse(R"({
    "attached": true, "mode": "application", "serial": "84-70-12-2-49-50-51-53",
    "product_id": "0x000B", "hardware_version": "0x0001", "running_firmware_version": "0x0005",
    "flash": {"valid": true, "firmware_version": "0x0005", "image": "FRAME_PLASTIC_FIRMWARE", "write_cycles": 2},
    "locked": true})"));
}

// The block fault lets three 0x91 requests pass and fails the fourth, while the unplug counts
// blocks across both Write calls, so the erase that opens the second call does not reset it.
TEST_F(TargetControllerScenarioTest, AControllerUnpluggedMidUpdateComesBackWithItsFrameInItsBootloader) {
  Run(R"({
    "devices": [{"id": "tc", "kind": "target_controller", "transport": "winusb", "unplug_after_frame_blocks": 10,
                 "faults": [{"request": "0x91", "kind": "fail", "skip": 3}]},
                {"id": "sensor", "kind": "sensor"}],
    "actions": [{"after_line": "hang", "do": "attach_frame", "device": "tc",
                 "frame": {"product_id": 6, "firmware_version": "none"}}]
  })");
  json report = Report();
  // A controller without a frame reports null, whereas a sensor has no such key at all.
  EXPECT_EQ(report["devices"][0]["frame"], nullptr);
  EXPECT_FALSE(report["devices"][1].contains("frame"));

  fRun->LineLogged("hang");
  TSeamHost host = Host("tc");
  EXPECT_EQ(Frame(host), std::make_pair(2, int{kNoFirmware}));
  EXPECT_FALSE(Write(host)) << "the fourth block fails";
  EXPECT_FALSE(Write(host)) << "the tenth block in all unplugs";
  EXPECT_FALSE(fRun->Position("tc")->Present());
  fRun->Position("tc")->Replug();
  TSeamHost again = Host("tc");
  EXPECT_EQ(Frame(again).first, 2);
  uint8_t block[8] = {};
  // Sent without erase or synchronisation block, so it could pass only if the frame still
  // remembered those from before the unplug.
  EXPECT_FALSE(again.Write(kFrameWrite, block)) << "the frame bootloader's RAM is gone";
  report = Report()["devices"][0]["frame"];
  EXPECT_EQ(report["mode"], "bootloader");
  EXPECT_EQ(report["running_firmware_version"], nullptr);
  EXPECT_EQ(report["product_id"], "0x0006");
}

// A frame action while the controller is between its firmware and its USB
// bootloader waits for it; in the bootloader the frame comes off silently
// and the controller finds it off when it returns.
TEST_F(TargetControllerScenarioTest, FrameActionsWaitForAControllerOnTheMove) {
  Run(R"({
    "devices": [{"id": "tc", "kind": "target_controller", "reenumeration_delay_ms": 50,
                 "frame": {"product_id": 13, "firmware_version": 12}}],
    "actions": [{"after_line": "off", "do": "detach_frame", "device": "tc"}]
  })");
  {
    TSeamHost host = Host("tc");
    ASSERT_TRUE(host.Plain(kSwitchToStub));
  }
  // No model during the 50 ms of re-enumeration: this is the gap in which the detach action has to
  // arrive. If it were already over, the test would not cover the waiting.
  ASSERT_EQ(fRun->Position("tc")->Model(), nullptr);
  fRun->LineLogged("off");
  // Bounds the wait, so an action that is never carried out fails the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The model is tested first because it is null while the controller is away; the report is asked
  // only once the device is back on the bus.
  auto detached = [&] {
    const TDeviceModel* model = fRun->Position("tc")->Model();
    return model && fRun->Position("tc")->Present() && !Report()["devices"][0]["frame"]["attached"].get<bool>();
  };
  while (!detached() && std::chrono::steady_clock::now() < deadline) {
    // Messages are pumped between the looks, so that work queued for this thread can run while it
    // waits.
    Messages().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(detached());
  EXPECT_EQ(Report()["devices"][0]["mode"], "bootloader");
}

// Each text must make ParseScenario throw a TScenarioError whose message contains the given part.
// Matching a part leaves the rest of the wording free, such as the path before it; one case spells
// out the path "devices[0].frame" to pin that down too.
TEST(TargetControllerScenario, MistakesAreReportedWithWhereAndWhat) {
  struct TCase {
    const char* Json;
    const char* Message;
  } cases[] = {
      {R"({"devices": [{"id": "s", "frame": {}}]})", "only a target_controller has a frame"},
      {R"({"devices": [{"id": "s", "unplug_after_frame_blocks": 3}]})", "only a target_controller"},
      {R"({"devices": [{"id": "t", "kind": "target_controller", "frame": {"mode": "asleep"}}]})", "unknown mode"},
      {R"({"devices": [{"id": "t", "kind": "target_controller",
                        "frame": {"firmware_version": "none", "mode": "application"}}]})",
       "a frame without firmware runs its bootloader"},
      {R"({"devices": [{"id": "t", "kind": "target_controller", "frame": {"colour": "red"}}]})",
       "devices[0].frame: unknown key \"colour\""},
      {R"({"devices": [{"id": "s"}], "actions": [{"at_ms": 1, "do": "detach_frame", "device": "s"}]})",
       "is no target_controller"},
      {R"({"devices": [{"id": "t", "kind": "target_controller"}],
           "actions": [{"at_ms": 1, "do": "detach_frame", "device": "t", "frame": {}}]})",
       "belongs to \"attach_frame\""},
      {R"({"devices": [{"id": "t", "kind": "target_controller"}],
           "actions": [{"at_ms": 1, "do": "attach_frame", "device": "t", "frame": {"detach_after_blocks": 1}}]})",
       "belongs to a device's frame"},
  };
  for (const TCase& c : cases) {
    try {
      ParseScenario(c.Json, {});
      ADD_FAILURE() << "accepted: " << c.Json;
    } catch (const TScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tirlo::sim
