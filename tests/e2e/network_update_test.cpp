// Targets of the network controller on the simulator: described in turn,
// offered, switched to their bootloader and flashed through the controller;
// bootloaders found on the bus are rewritten, or checked and started.
#include <gtest/gtest.h>

#include "app/main_form.h"
#include "e2e/support/updater_fixture.h"
#include "network/custom_485_target.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"
#include "sim/models/network_controller_model.h"

namespace tirlo::test {
namespace {

constexpr uint16_t kImageFirmware = 13;  // the set's image for product 12, hardware 5

sim::TNetworkTargetState Target(uint16_t fw, uint8_t tag = 1, uint16_t product = 12, uint16_t hw = 5) {
  sim::TNetworkTargetState target = sim::NetworkTargetState(product, hw, fw);
  target.SerialNum.b[7] = static_cast<uint8_t>(0x30 + tag);
  return target;
}

// A controller running the image's firmware (6), so only its targets are handled.
sim::TDeviceState Network(std::map<uint8_t, sim::TNetworkTargetState> targets, uint16_t fw = 6) {
  sim::TDeviceState state = sim::NetworkControllerState(0x0E, 3, fw);
  state.Targets = std::move(targets);
  return state;
}

class NetworkUpdateTest : public UpdaterFixture {
 protected:
  sim::TNetworkControllerModel* Model() const {
    return fDev && fDev->Present() ? dynamic_cast<sim::TNetworkControllerModel*>(fDev->Model()) : nullptr;
  }
  const sim::TNetworkTargetState* SimTarget(uint8_t index) const { return Model() ? Model()->Target(index) : nullptr; }
  bool Runs(uint8_t index, uint16_t fw) const {
    const sim::TNetworkTargetState* t = SimTarget(index);
    return t && t->Mode == sim::TTargetMode::Application && t->VersionFW == fw;
  }
  bool Succeeded() const {
    return !fView.Outcomes.empty() && fView.Outcomes.back().Outcome == TUpdateOutcome::Succeeded;
  }
  // Power requests the controller received, as their wValue.
  std::vector<uint16_t> PowerRequests() const {
    std::vector<uint16_t> values;
    for (const auto& r : fDev->Received())
      if (r.Setup.Request == TTirloWireless::kRequestPower) values.push_back(r.Setup.Value);
    return values;
  }

  std::shared_ptr<sim::TSimDevice> fDev;
};

class NetworkTransportTest : public NetworkUpdateTest, public testing::WithParamInterface<sim::TBinding> {};

TEST_P(NetworkTransportTest, OfferedTargetIsUpdatedAndComesBackRunningTheImage) {
  ASSERT_TRUE(Start());
  sim::TNetworkTargetState target = Target(12);
  fDev = Plug(Network({{4, target}}), GetParam());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_TRUE(Model()->TargetsPowered());
  EXPECT_TRUE(fView.Logged("Connected target"));
  EXPECT_TRUE(fView.Logged("Serial number " + target.SerialNum.ToStr()));
  EXPECT_TRUE(fView.Logged("Target hardware version is 0x0005"));
  EXPECT_TRUE(fView.Logged("Target firmware version is 0x000C"));
  EXPECT_EQ(fView.Lines.back(), "Newer firmware found. Click 'UPDATE' to start");
  EXPECT_EQ(fView.TargetOffers, 1);
  ASSERT_NE(fForm->NetworkTarget(), nullptr);

  bool enabledAndBusyWhileWriting = true;
  fView.OnProgress = [&](int position) {
    if (position > 0 && position < 57088) enabledAndBusyWhileWriting &= fView.WindowEnabled && fView.Busy;
  };
  fForm->ClickUpdate();
  EXPECT_FALSE(fView.UpdateEnabled);
  ASSERT_TRUE(PumpUntil([&] { return Runs(4, kImageFirmware) && fView.TargetVerdicts.size() == 1; }, 30000));
  for (const char* line : {"Entered programming mode.", "Updating firmware...", "Erasing flash...",
                           "Writing firmware...", "Validating...", "Firmware updated successfully!"})
    EXPECT_TRUE(fView.Logged(line)) << line;
  EXPECT_EQ(fView.Lines.back(), "Firmware is up to date.");
  EXPECT_EQ(fView.TargetVerdicts, std::vector<TVerdict>{TVerdict::UpToDate});
  EXPECT_TRUE(enabledAndBusyWhileWriting);
  EXPECT_FALSE(fView.Busy);
  EXPECT_EQ(fView.ProgressMax, 57088);
  EXPECT_EQ(fView.ProgressPeak, 57088);
  EXPECT_EQ(fView.Progress, 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(fView.Outcomes.back().Serial, target.SerialNum);
  EXPECT_EQ(fForm->NetworkStub(), nullptr);
  EXPECT_EQ(Model()->TargetBlocks(), 7136u);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkTransportTest,
                         testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb));

TEST_F(NetworkUpdateTest, BootloaderWithoutFirmwareIsRewrittenWithoutAClick) {
  ASSERT_TRUE(Start());
  fDev = Plug(Network({{2, Target(sim::kNoFirmware)}}));
  ASSERT_TRUE(PumpUntil([&] { return Runs(2, kImageFirmware); }, 30000));
  EXPECT_TRUE(fView.Logged("Entered programming mode."));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
  EXPECT_TRUE(fView.Logged("Firmware updated successfully!"));
  EXPECT_EQ(fView.TargetOffers, 0);
  EXPECT_TRUE(PumpUntil([&] { return fView.TargetVerdicts.size() == 1; }));
}

TEST_F(NetworkUpdateTest, EveryTargetIsDescribedInTurnUntilOneIsOffered) {
  ASSERT_TRUE(Start());
  fDev = Plug(Network({{1, Target(13, 1)}, {3, Target(11, 3, 18, 3)}, {5, Target(12, 5)}, {6, Target(12, 6)}}));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  Pump(200);
  int described = 0;
  for (const auto& line : fView.AllLines) described += line == "Connected target";
  EXPECT_EQ(described, 3);  // the last one waits: index 5 is offered
  EXPECT_EQ(fView.TargetVerdicts, (std::vector<TVerdict>{TVerdict::UpToDate, TVerdict::UpToDate}));
  ASSERT_NE(fForm->NetworkTarget(), nullptr);
  EXPECT_EQ(fForm->NetworkTarget()->Index(), 5);
}

// An up-to-date bootloader is checked and started; one whose flash does not
// check out is rewritten.
TEST_F(NetworkUpdateTest, UpToDateBootloaderIsValidatedAndStartedOrRewritten) {
  ASSERT_TRUE(Start());
  fDev = Plug(Network({{1, Target(12)}}));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Runs(1, kImageFirmware) && fView.TargetVerdicts.size() == 1; }, 30000));
  fView = TRecordingView();
  // Back in its bootloader with the image in its flash.
  ASSERT_TRUE(fForm->NetworkController()->Targets(1)->SwitchToStub());
  ASSERT_TRUE(PumpUntil([&] { return fView.Logged("Validate ok!"); }));
  EXPECT_TRUE(fView.Logged("Validating..."));
  ASSERT_TRUE(PumpUntil([&] { return Runs(1, kImageFirmware) && fView.TargetVerdicts.size() == 1; }));
  EXPECT_FALSE(fView.Logged("Erasing flash..."));

  // A bootloader that reports the image's version, but whose flash does
  // not check out.
  fView = TRecordingView();
  sim::TNetworkTargetState broken = WithFactoryKeys(Target(kImageFirmware, 2));
  broken.Mode = sim::TTargetMode::Bootloader;
  broken.Faults.push_back({.Kind = sim::TTargetFault::TKind::ZeroResult, .Command = 0x63, .Skip = 0, .Times = 1,
                           .ShortCount = 0});
  ASSERT_TRUE(Model()->AttachTarget(2, broken));
  ASSERT_TRUE(PumpUntil([&] { return Runs(2, kImageFirmware); }, 30000));
  for (const char* line : {"Validating...", "Need to rewrite flash.", "Restoring firmware", "Erasing flash...",
                           "Firmware updated successfully!"})
    EXPECT_TRUE(fView.Logged(line)) << line;
}

// The target leaves during the blocks: the sequence stops at the next
// block, and the target is rewritten when it is back.
TEST_F(NetworkUpdateTest, TargetLostDuringTheBlocksIsRewrittenAtItsReturn) {
  ASSERT_TRUE(Start());
  fDev = Plug(Network({{7, Target(12)}}));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  // The controller's report arrives before the next block.
  fView.OnProgress = [&](int position) {
    if (position != 8000) return;
    Model()->DetachTarget(7);
    PumpUntil([&] { return fForm->NetworkStub() == nullptr; });
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Error: Target is suddenly disconnected!", 30000));
  EXPECT_TRUE(fView.Logged("Please disconnect/connect and try again."));
  EXPECT_EQ(fView.Outcomes.back().Reason, TUpdateFailure::Disconnected);
  EXPECT_FALSE(fView.Busy);
  EXPECT_EQ(fView.Progress, 0);
  fView.OnProgress = nullptr;
  ASSERT_TRUE(Model()->AttachTarget(7));
  // The outcome comes once the flow sees the target back, after the model runs it.
  ASSERT_TRUE(PumpUntil([&] { return Runs(7, kImageFirmware) && Succeeded(); }, 30000));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
}

TEST_F(NetworkUpdateTest, ControllerUnpluggedDuringTheBlocksRewritesTheTargetWhenBack) {
  ASSERT_TRUE(Start());
  fDev = Plug(Network({{3, Target(12)}}));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fView.OnProgress = [&](int position) {
    if (position == 16000) fDev->Unplug();
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return !fView.Outcomes.empty(); }, 30000));
  EXPECT_EQ(fView.Outcomes.back().Reason, TUpdateFailure::WriteBlock);
  EXPECT_TRUE(fView.Logged("Error wiring flash!"));
  ASSERT_TRUE(PumpUntil([&] { return fForm->NetworkController() == nullptr; }));
  EXPECT_EQ(fForm->NetworkStub(), nullptr);
  fView.OnProgress = nullptr;
  fDev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return Runs(3, kImageFirmware); }, 30000));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
}

TEST_F(NetworkUpdateTest, ControllerOfferedItselfLeavesItsTargetsUnpoweredAndUndescribed) {
  ASSERT_TRUE(Start());
  fDev = Plug(Network({{1, Target(12)}}, 5));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  Pump(200);
  EXPECT_EQ(fView.Offers, 1);
  EXPECT_FALSE(fView.Logged("Connected target"));
  EXPECT_FALSE(Model()->TargetsPowered());
}

// The window turns the targets' power off before it lets go of the
// controller: when the window closes, and when the controller is unplugged
// (where the request finds the controller gone, and the controller cuts the
// power itself).
TEST_F(NetworkUpdateTest, PowerGoesOffOnCloseAndOnRemoval) {
  for (uint16_t fw : {uint16_t{12}, sim::kNoFirmware}) {  // a target offered, a bootloader being handled
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    fDev = Plug(Network({{1, Target(fw)}}));
    fDev->SetRecordLimit(std::nullopt);
    ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled || fView.Logged("Entered programming mode."); }));
    Stop();  // the controller's last events reach a window that is going
    EXPECT_FALSE(Model()->TargetsPowered());
    EXPECT_EQ(PowerRequests(), (std::vector<uint16_t>{1, 0, 0}));  // the window's, then the controller's own
    EXPECT_FALSE(fView.Logged("Erasing flash..."));
    fDev->Unplug();
    Pump();
  }
  fView = TRecordingView();
  ASSERT_TRUE(Start());
  fDev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return fForm->NetworkStub() != nullptr; }));
  fDev->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return fForm->NetworkController() == nullptr; }));
  EXPECT_EQ(fForm->NetworkStub(), nullptr);
  EXPECT_FALSE(fView.UpdateEnabled);
}

}  // namespace
}  // namespace tirlo::test
