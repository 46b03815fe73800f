// The "Simulated devices" panel on the simulated machine: its rows, and
// what its buttons do to the bus and show afterwards.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/scenario/controller_frame.h"
#include "sim/scenario/network_targets.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/sim_devices_panel.h"

namespace tirlo {
namespace {

// A controller with a frame, a sensor plugged later, a controller without
// a frame, a network controller with a target at bus index 2.
const char* const kScenario = R"({"devices": [
  {"id": "tc", "kind": "target_controller", "frame": {"product_id": 6}},
  {"id": "sensor", "kind": "sensor", "plug": "later"},
  {"id": "bare", "kind": "target_controller"},
  {"id": "nc", "kind": "network_controller", "targets": [{"index": 2, "product_id": 18}]}]})";

class SimDevicesPanelTest : public ::testing::Test {
 protected:
  SimDevicesPanelTest() : fRun(sim::ParseScenario(kScenario, {})), fScope(&fRun.Machine(), &fRun.Environment()) {
    fRun.Start();
  }

  std::string Serial(size_t row) const { return fRun.Scenario().Devices[row].State.SerialNum.ToStr(); }

  sim::TScenarioRun fRun;
  TPlatformScope fScope;
  TSimDevicesPanel fPanel{fRun};
};

TEST_F(SimDevicesPanelTest, RowsNameTheDevicesAndTheirControls) {
  ASSERT_EQ(fPanel.Rows(), 4u);
  EXPECT_EQ(fPanel.Label(0), "tc (target controller, serial " + Serial(0) + ")");
  EXPECT_EQ(fPanel.Label(1), "sensor (optical sensor, serial " + Serial(1) + ")");
  EXPECT_EQ(fPanel.Label(3), "nc (network controller, serial " + Serial(3) + ")");
  EXPECT_TRUE(fPanel.HasFrame(0) && fPanel.HasFrame(2));
  EXPECT_FALSE(fPanel.HasFrame(1) || fPanel.HasFrame(3));
  EXPECT_TRUE(fPanel.HasTargets(3));
  EXPECT_FALSE(fPanel.HasTargets(0));
  EXPECT_TRUE(fPanel.TargetItems(0).empty());
  std::vector<std::string> items = fPanel.TargetItems(3);
  ASSERT_EQ(items.size(), size_t{TSimDevicesPanel::kBusIndexes});
  EXPECT_EQ(items[0], "target 1");
  EXPECT_EQ(items[1].rfind("target 2 (product 18, serial ", 0), 0u) << items[1];
  EXPECT_EQ(items[15], "target 16");
}

// Clicks on rows that do not exist change nothing.
TEST_F(SimDevicesPanelTest, RowsOutOfRangeAreIgnored) {
  EXPECT_EQ(fPanel.Label(4), "");
  EXPECT_FALSE(fPanel.HasFrame(4) || fPanel.HasTargets(4));
  fPanel.Toggle(4);
  fPanel.ToggleFrame(99);
  fPanel.ToggleTarget(99, 1);
  fPanel.ToggleFrame(1);      // a sensor has no frame
  fPanel.ToggleTarget(0, 1);  // nor a target controller targets
  TSimDeviceRowState state = fPanel.State(4);
  EXPECT_EQ(state.State, "unplugged");
  EXPECT_FALSE(state.Plug.Enabled);
  EXPECT_EQ(fRun.Position("sensor"), nullptr);
}

// Plugged, unplugged, plugged back in.
TEST_F(SimDevicesPanelTest, PlugButtonPlugsAndUnplugs) {
  struct TStep {
    const char* State;
    const char* Button;
  };
  const TStep steps[] = {{"unplugged", "Plug in"}, {"plugged in", "Unplug"}, {"unplugged", "Plug in"},
                         {"plugged in", "Unplug"}};
  for (const TStep& step : steps) {
    TSimDeviceRowState state = fPanel.State(1);
    EXPECT_EQ(state.State, step.State);
    EXPECT_EQ(state.Plug.Text, step.Button);
    EXPECT_TRUE(state.Plug.Enabled);
    EXPECT_EQ(fRun.Position("sensor") && fRun.Position("sensor")->Present(), state.State == std::string("plugged in"));
    fPanel.Toggle(1);
  }
}

TEST_F(SimDevicesPanelTest, FrameButtonTakesTheFrameOffAndHangsItBack) {
  EXPECT_EQ(fPanel.State(0).Frame.Text, "Detach frame");
  EXPECT_TRUE(fPanel.State(0).Frame.Enabled);
  fPanel.ToggleFrame(0);
  EXPECT_FALSE(sim::ControllerFrame(*fRun.Position("tc"))->Attached);
  EXPECT_EQ(fPanel.State(0).Frame.Text, "Attach frame");
  fPanel.ToggleFrame(0);
  EXPECT_TRUE(sim::ControllerFrame(*fRun.Position("tc"))->Attached);
  EXPECT_EQ(sim::ControllerFrame(*fRun.Position("tc"))->ProductId, uint16_t{6});

  // A controller without a frame gets a plastic one.
  EXPECT_EQ(fPanel.State(2).Frame.Text, "Attach frame");
  fPanel.ToggleFrame(2);
  const sim::TFrameState* hung = sim::ControllerFrame(*fRun.Position("bare"));
  ASSERT_TRUE(hung && hung->Attached);
  EXPECT_EQ(hung->ProductId, uint16_t{0x000B});
  EXPECT_EQ(fPanel.State(2).Frame.Text, "Detach frame");
}

TEST_F(SimDevicesPanelTest, TargetButtonTakesATargetOffAndPutsItBack) {
  EXPECT_TRUE(fPanel.State(3, 2).Target.Enabled);
  EXPECT_EQ(fPanel.State(3, 2).Target.Text, "Detach target");
  fPanel.ToggleTarget(3, 2);
  const auto& targets = *sim::NetworkTargets(*fRun.Position("nc"));
  EXPECT_FALSE(targets.at(2).Attached);
  EXPECT_EQ(fPanel.State(3, 2).Target.Text, "Attach target");
  fPanel.ToggleTarget(3, 2);
  EXPECT_TRUE(targets.at(2).Attached);
  EXPECT_EQ(targets.at(2).ProductId, uint16_t{18});

  // An empty index gets a new target, its serial number marked with the index.
  EXPECT_EQ(fPanel.State(3, 7).Target.Text, "Attach target");
  fPanel.ToggleTarget(3, 7);
  ASSERT_TRUE(targets.count(7) && targets.at(7).Attached);
  EXPECT_EQ(targets.at(7).SerialNum.b[7], 0x47);
  EXPECT_EQ(fPanel.State(3, 7).Target.Text, "Detach target");
}

}  // namespace
}  // namespace tirlo
