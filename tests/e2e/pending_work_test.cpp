// Work that arrives while the window is busy with something else: a full
// controller, bootloaders left by interrupted updates, a second controller.
// Nothing that is present is forgotten; everything ends done without a replug.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_form.h"
#include "e2e/support/updater_fixture.h"
#include "network/tirlo_wireless.h"
#include "sim/models/network_controller_model.h"
#include "sim/models/target_controller_model.h"
#include "sim/models/target_frame.h"

namespace tirlo::test {
namespace {

sim::TNetworkTargetState Target(uint16_t fw, uint8_t tag, uint16_t hw = 5) {
  sim::TNetworkTargetState target = sim::NetworkTargetState(12, hw, fw);
  target.SerialNum.b[7] = static_cast<uint8_t>(0x30 + tag);
  return target;
}

sim::TNetworkTargetState EmptyBootloader(uint8_t tag) {
  sim::TNetworkTargetState target = Target(sim::kNoFirmware, tag);
  target.Mode = sim::TTargetMode::Bootloader;
  return target;
}

class PendingWorkTest : public UpdaterFixture, public testing::WithParamInterface<sim::TBinding> {
 protected:
  sim::TNetworkControllerModel* Network() const {
    return fNet && fNet->Present() ? dynamic_cast<sim::TNetworkControllerModel*>(fNet->Model()) : nullptr;
  }
  bool TargetRuns(uint8_t index, uint16_t fw) const {
    const sim::TNetworkTargetState* t = Network() ? Network()->Target(index) : nullptr;
    return t && t->Mode == sim::TTargetMode::Application && t->VersionFW == fw;
  }
  int Logged(std::string_view line) const {
    return static_cast<int>(std::count(fView.AllLines.begin(), fView.AllLines.end(), line));
  }
  int Succeeded() const {
    return static_cast<int>(std::count_if(fView.Outcomes.begin(), fView.Outcomes.end(), [](const TUpdateResult& r) {
      return r.Outcome == TUpdateOutcome::Succeeded;
    }));
  }

  std::shared_ptr<sim::TSimDevice> fNet;
};

// A controller with seven targets that need every kind of work (up to date,
// out of date, empty bootloaders, the older processor, a first info read
// that is lost) and a sensor left in its bootloader, all present at start:
// with every offer accepted, everything ends running the newest firmware.
TEST_P(PendingWorkTest, BusyControllerEndsWithEveryTargetUpdated) {
  sim::TDeviceState network = sim::NetworkControllerState(0x0E, 3, 6);
  sim::TNetworkTargetState lostInfo = Target(11, 7);
  lostInfo.Faults.push_back({.Kind = sim::TTargetFault::TKind::NoAnswer, .Command = TTirloWireless::kCommandInfo,
                             .Skip = 0, .Times = 1, .ShortCount = 0});
  network.Targets = {{1, Target(13, 1)},      {2, Target(12, 2)},     {3, Target(12, 3)},
                     {4, EmptyBootloader(4)}, {5, EmptyBootloader(5)}, {6, Target(4, 6, 1)},
                     {7, lostInfo}};
  fNet = Plug(network, GetParam());
  auto sensor = Plug(sim::SensorState(3, sim::kNoFirmware), GetParam());
  ASSERT_TRUE(Start());
  SettleAcceptingOffers();

  for (uint8_t index : {1, 2, 3, 4, 5, 7}) EXPECT_TRUE(TargetRuns(index, 13)) << "target " << int(index);
  EXPECT_TRUE(TargetRuns(6, 5));
  ASSERT_NE(AppState(*sensor), nullptr);
  EXPECT_EQ(AppState(*sensor)->VersionFW, 0x000A);
  // Six targets were written; the up-to-date one was not. (The sensor found
  // in its bootloader had no parameters saved, so its restore fails.)
  EXPECT_EQ(Logged("Firmware updated successfully!"), 6);
  EXPECT_EQ(Succeeded(), 6);
  EXPECT_EQ(fForm->PendingWork(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, PendingWorkTest, testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb));

class PendingWorkCaseTest : public PendingWorkTest {};

// A USB bootloader that arrives while a network target bootloader is armed
// waits for it instead of replacing it.
TEST_F(PendingWorkCaseTest, BootloaderArmedMeanwhileWaitsItsTurn) {
  sim::TDeviceState network = sim::NetworkControllerState(0x0E, 3, 6);
  network.Targets = {{1, EmptyBootloader(1)}};
  std::shared_ptr<sim::TSimDevice> sensor;
  fView.OnLine = [&](std::string_view line) {
    if (line == "Restoring update..." && !sensor) sensor = Plug(sim::SensorState(3, sim::kNoFirmware));
  };
  fNet = Plug(network);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(PumpUntil([&] { return TargetRuns(1, 13) && sensor && AppState(*sensor) &&
                                     AppState(*sensor)->VersionFW == 0x000A; }, 60000));
  ASSERT_TRUE(PumpUntil([&] { return fView.Outcomes.size() == 2; }));
  EXPECT_EQ(Succeeded(), 1);  // the target; the sensor had no parameters saved
}

// Two out-of-date frames of two controllers: the second controller does not
// break off the first one's frame update; it waits its turn, and is handled
// once the first controller has left.
TEST_F(PendingWorkCaseTest, SecondControllerWaitsForTheFirstOnesWork) {
  sim::TDeviceState first = sim::TargetControllerState(2, 8);
  first.Frame = WithFactoryKeys(sim::FrameState(11, 4));
  auto one = Plug(first);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  std::shared_ptr<sim::TSimDevice> two;
  fView.OnProgress = [&](int position) {
    if (position < 8000 || two) return;
    sim::TDeviceState second = sim::TargetControllerState(2, 8);
    second.SerialNum.b[7] ^= 0x11;
    second.Frame = WithFactoryKeys(sim::FrameState(11, 4));
    second.Frame->SerialNum.b[7] ^= 0x11;
    two = Plug(second);
  };
  auto frameRuns = [](sim::TSimDevice& dev) {
    auto* model = dev.Present() ? dynamic_cast<sim::TTargetControllerModel*>(dev.Model()) : nullptr;
    return model && model->Frame() && model->Frame()->VersionFW == 5 &&
           model->Frame()->Mode == sim::TFrameMode::Application;
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Succeeded() == 1; }, 30000));
  EXPECT_TRUE(frameRuns(*one));
  ASSERT_TRUE(two);
  EXPECT_EQ(fForm->PendingWork(), 1u);
  one->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Succeeded() == 2; }, 30000));
  EXPECT_TRUE(frameRuns(*two));
}

// The restart into the new firmware is lost once: the target stays in its
// bootloader with a good flash and is started again; one that never starts
// is said so.
TEST_F(PendingWorkCaseTest, LostRestartIsSentAgainAndANeverStartingTargetIsReported) {
  for (uint32_t lost : {1u, 0u}) {
    SCOPED_TRACE(lost);
    fView = TRecordingView();
    sim::TDeviceState network = sim::NetworkControllerState(0x0E, 3, 6);
    sim::TNetworkTargetState target = WithFactoryKeys(Target(12, 1));
    // Times 0: every restart is lost.
    target.Faults.push_back(
        {.Kind = sim::TTargetFault::TKind::NoAnswer, .Command = 0x62, .Skip = 0, .Times = lost, .ShortCount = 0});
    network.Targets = {{1, target}};
    fNet = Plug(network);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
    fForm->ClickUpdate();
    ASSERT_TRUE(PumpUntil([&] { return !fView.Outcomes.empty(); }, 60000));
    EXPECT_EQ(Logged("Firmware updated successfully!"), 1);
    if (lost) {
      EXPECT_TRUE(TargetRuns(1, 13));
      EXPECT_EQ(Succeeded(), 1);
    } else {
      EXPECT_EQ(Logged("The target did not start its new firmware. Please disconnect/connect and try again."), 1);
      EXPECT_EQ(Succeeded(), 0);
      ASSERT_FALSE(fView.Outcomes.empty());
      EXPECT_EQ(fView.Outcomes.back().Reason, TUpdateFailure::DidNotStart);
    }
    Stop();
    fNet->Unplug();
  }
}

}  // namespace
}  // namespace tirlo::test
