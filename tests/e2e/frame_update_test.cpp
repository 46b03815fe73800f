// The frame of the USB target controller on the simulator: described,
// offered, switched to its bootloader, flashed through the controller.
#include <gtest/gtest.h>

#include "app/main_form.h"
#include "devices/tirlo_target_usb_device.h"
#include "e2e/support/updater_fixture.h"
#include "sim/models/target_controller_model.h"

namespace tirlo::test {
namespace {

// The controller runs the image's firmware (8), so only its frame is handled.
sim::TDeviceState Controller(sim::TFrameState frame, uint16_t fw = 8) {
  sim::TDeviceState state = sim::TargetControllerState(2, fw);
  state.Frame = std::move(frame);
  return state;
}

class FrameUpdateTest : public UpdaterFixture {
 protected:
  // Looked up afresh on each call. The result is null before fDev is set, while the device is
  // unplugged, or when the device's model is of another type.
  sim::TTargetControllerModel* Model() const {
    return fDev && fDev->Present() ? dynamic_cast<sim::TTargetControllerModel*>(fDev->Model()) : nullptr;
  }
  // Null whenever Model() is, so a wait can poll it while the controller is away; a test that
  // dereferences it directly needs the controller plugged in.
  const sim::TFrameState* Frame() const { return Model() ? Model()->Frame() : nullptr; }
  // The version alone is not enough: a frame that holds version 5 but sits in its bootloader does
  // not count as running it.
  bool FrameRuns(uint16_t fw) const {
    return Frame() && Frame()->Mode == sim::TFrameMode::Application && Frame()->VersionFW == fw;
  }
  // Looks at the last outcome only, so a failure followed by a successful rewrite counts as
  // success.
  bool Succeeded() const {
    return !fView.Outcomes.empty() && fView.Outcomes.back().Outcome == TUpdateOutcome::Succeeded;
  }

  std::shared_ptr<sim::TSimDevice> fDev;
};

// The parameter is the binding handed to Plug(), so the same update runs once for each transport.
class FrameTransportTest : public FrameUpdateTest, public testing::WithParamInterface<sim::TBinding> {};

TEST_P(FrameTransportTest, OfferedFrameIsUpdatedAndComesBackRunningTheImage) {
  ASSERT_TRUE(Start());
  sim::TFrameState frame = sim::FrameState(11, 4);
  // Controller() takes its own copy of the frame, which leaves the local one intact for the serial
  // number check below.
  fDev = Plug(Controller(frame), GetParam());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_TRUE(fView.Logged("Connected target"));
  EXPECT_TRUE(fView.Logged("Serial number " + frame.SerialNum.ToStr()));
  EXPECT_TRUE(fView.Logged("Target hardware version is 0x0001"));
  EXPECT_TRUE(fView.Logged("Target firmware version is 0x0004"));
  EXPECT_EQ(fView.Lines.back(), "Newer firmware found. Click 'UPDATE' to start");
  EXPECT_EQ(fView.TargetOffers, 1);
  ASSERT_NE(fForm->Target(), nullptr);

  // Starts false and is set by a single matching report, so the check below also fails if no
  // progress arrives between the two ends.
  bool disabledWhileWriting = false;
  fView.OnProgress = [&](int position) {
    if (position > 0 && position < 57088) disabledWhileWriting |= !fView.WindowEnabled && fView.Busy;
  };
  fForm->ClickUpdate();
  EXPECT_FALSE(fView.UpdateEnabled);
  // Waits for the verdict as well as the firmware, because the last log line checked below belongs
  // to the description of the returned frame. The offer at version 4 adds no verdict, so the one
  // counted here is that of version 5.
  ASSERT_TRUE(PumpUntil([&] { return FrameRuns(5) && fView.TargetVerdicts.size() == 1; }, 20000));
  for (const char* line : {"Entered programming mode.", "Updating firmware...", "Erasing flash...", "Writing firmware...",
                           "Validating...", "Firmware updated successfully!"})
    EXPECT_TRUE(fView.Logged(line)) << line;
  EXPECT_EQ(fView.Lines.back(), "Firmware is up to date.");
  EXPECT_EQ(fView.TargetVerdicts, std::vector<TVerdict>{TVerdict::UpToDate});
  EXPECT_TRUE(disabledWhileWriting);
  EXPECT_TRUE(fView.WindowEnabled);
  EXPECT_FALSE(fView.Busy);
  EXPECT_EQ(fView.ProgressMax, 57088);
  EXPECT_EQ(fView.ProgressPeak, 57088);
  EXPECT_EQ(fView.Progress, 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(fForm->TargetStub(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, FrameTransportTest,
                         testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb));

TEST_F(FrameUpdateTest, FrameBootloaderWithoutFirmwareIsRewrittenWithoutAClick) {
  ASSERT_TRUE(Start());
  fDev = Plug(Controller(sim::FrameState(11, sim::kNoFirmware)));
  ASSERT_TRUE(PumpUntil([&] { return FrameRuns(5); }, 20000));
  EXPECT_TRUE(fView.Logged("Entered programming mode."));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
  EXPECT_TRUE(fView.Logged("Firmware updated successfully!"));
}

TEST_F(FrameUpdateTest, UpToDateFrameBootloaderIsLeftAlone) {
  ASSERT_TRUE(Start());
  sim::TFrameState frame = sim::FrameState(11, 5);
  // Version 5 is what the image holds, so the mode is set by hand to get a bootloader that has
  // nothing to rewrite.
  frame.Mode = sim::TFrameMode::Bootloader;
  fDev = Plug(Controller(frame));
  ASSERT_TRUE(WaitLogged("Firmware is up to date."));
  // An unwanted rewrite would start only after the log line, so the window gets time to do it
  // before the checks that nothing happened.
  Pump(400);
  EXPECT_EQ(Frame()->FlashCount, 0u);
  EXPECT_EQ(Frame()->Mode, sim::TFrameMode::Bootloader);
  EXPECT_FALSE(fView.Logged("Erasing flash..."));
}

TEST_F(FrameUpdateTest, VerdictsOfTheFrame) {
  // The first two cases log the same last line, and only the verdict tells them apart: product 11
  // at 5 equals its image, while product 6 at 9 is ahead of its own.
  struct Case {
    uint16_t product, fw;
    std::string last;
    TVerdict verdict;
  };
  std::vector<Case> cases = {
      {11, 5, "Firmware is up to date.", TVerdict::UpToDate},
      {6, 9, "Firmware is up to date.", TVerdict::NewerThanImage},
      {7, 1, "No firmware for this target", TVerdict::NoImage},
  };
  for (const Case& c : cases) {
    // Without a fresh view, the verdict of the previous case would end the wait below at once and
    // be checked in place of this one.
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    fDev = Plug(Controller(sim::FrameState(c.product, c.fw)));
    ASSERT_TRUE(PumpUntil([&] { return !fView.TargetVerdicts.empty(); })) << c.product;
    EXPECT_EQ(fView.Lines.back(), c.last);
    EXPECT_EQ(fView.TargetVerdicts.back(), c.verdict);
    EXPECT_FALSE(fView.UpdateEnabled);
    Stop();
    fDev->Unplug();
    Pump();
  }
}

TEST_F(FrameUpdateTest, InvalidImageIsNeverOffered) {
  ASSERT_TRUE(Start());
  // Has to come after Start(), which provides the form, and before Plug(), so that the frame is
  // judged against the spoiled image.
  fForm->FindFirmware(11, 1)->SetCPUStr("MSP430F1234");  // no longer a valid image
  fDev = Plug(Controller(sim::FrameState(11, 4)));
  ASSERT_TRUE(WaitLogged("Invalid firmware resource!"));
  EXPECT_EQ(fView.TargetVerdicts, std::vector<TVerdict>{TVerdict::InvalidImage});
  EXPECT_FALSE(fView.UpdateEnabled);
}

TEST_F(FrameUpdateTest, ControllerOfferedItselfDescribesNoFrame) {
  ASSERT_TRUE(Start());
  // Firmware 7 is below the image's 8, so the controller itself is offered. The frame at version 4
  // is out of date too, which makes the missing target offer meaningful.
  fDev = Plug(Controller(sim::FrameState(11, 4), 7));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  Pump(200);
  EXPECT_FALSE(fView.Logged("Connected target"));
  EXPECT_EQ(fView.Offers, 1);
  EXPECT_EQ(fView.TargetOffers, 0);
}

TEST_F(FrameUpdateTest, UnknownFrameProductIsLoggedAndKeptNowhere) {
  ASSERT_TRUE(Start());
  fDev = Plug(Controller(sim::FrameState(8, 4)));
  ASSERT_TRUE(WaitLogged("Unknown target product id! (MyLib/tirlousbtarget, line 556)"));
  EXPECT_EQ(fForm->Target(), nullptr);
  // The replacement goes onto the same controller without a replug, and its verdict shows that the
  // unknown frame did not block the ones after it.
  Model()->AttachFrame(WithFactoryKeys(sim::FrameState(11, 5)));
  EXPECT_TRUE(PumpUntil([&] { return fView.TargetVerdicts.size() == 1; }));
}

// The frame leaves during the blocks: the sequence stops at the next block,
// and the frame is rewritten when it is hung back in.
TEST_F(FrameUpdateTest, FrameLostDuringTheBlocksIsRewrittenAtItsReturn) {
  ASSERT_TRUE(Start());
  fDev = Plug(Controller(sim::FrameState(11, 4)));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  // The controller's report arrives before the next block.
  fView.OnProgress = [&](int position) {
    if (position != 8000) return;
    Model()->DetachFrame();
    // Pumps inside the progress callback, so the sequence cannot go on until the form has dropped
    // the stub. This is what makes Disconnected the only reason expected below.
    PumpUntil([&] { return fForm->TargetStub() == nullptr; });
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Error: Target is suddenly disconnected!", 20000));
  EXPECT_TRUE(fView.Logged("Please disconnect/connect and try again."));
  EXPECT_EQ(fView.Outcomes.back().Reason, TUpdateFailure::Disconnected);
  EXPECT_TRUE(fView.WindowEnabled);
  EXPECT_EQ(fForm->TargetStub(), nullptr);
  // The rewrite passes position 8000 again, and the callback would detach the frame a second time.
  fView.OnProgress = nullptr;
  ASSERT_TRUE(Model()->AttachFrame());
  // The outcome comes once the flow sees the frame back, after the model runs it.
  ASSERT_TRUE(PumpUntil([&] { return FrameRuns(5) && Succeeded(); }, 20000));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
}

TEST_F(FrameUpdateTest, ControllerUnpluggedDuringTheBlocksRewritesTheFrameWhenBack) {
  ASSERT_TRUE(Start());
  fDev = Plug(Controller(sim::FrameState(11, 4)));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fView.OnProgress = [&](int position) {
    // Unlike a frame detached with a wait, the unplug returns to the sequence at once, so either
    // the failed block or the removal may be noticed first.
    if (position == 16000) fDev->Unplug();
  };
  fForm->ClickUpdate();
  // The next block fails, or the controller's removal is seen before it.
  ASSERT_TRUE(PumpUntil([&] { return !fView.Outcomes.empty(); }, 20000));
  TUpdateFailure reason = fView.Outcomes.back().Reason;
  EXPECT_TRUE(reason == TUpdateFailure::Disconnected || reason == TUpdateFailure::WriteBlock);
  // The form has to let go of the old controller before the replug, so that the wait for the
  // rewrite starts from a completed removal.
  EXPECT_TRUE(PumpUntil([&] { return fForm->TargetController() == nullptr; }));
  // Cleared before the replug, since the rewrite reaches position 16000 too and would unplug the
  // controller again.
  fView.OnProgress = nullptr;
  fDev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return FrameRuns(5); }, 20000));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
}

TEST_F(FrameUpdateTest, WindowClosesWithAFrameAndAFrameBootloaderHeld) {
  // Version 5 leaves an up-to-date frame held by the window, and no firmware leaves a bootloader
  // whose rewrite would begin without a click.
  for (uint16_t fw : {uint16_t{5}, sim::kNoFirmware}) {
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    fDev = Plug(Controller(sim::FrameState(11, fw)));
    // Each pass is stopped at the first sign that its frame is held: the description for the
    // application, the programming mode line for the bootloader. Waiting longer could let the
    // erase start in the second pass.
    ASSERT_TRUE(PumpUntil([&] { return fView.Logged("Connected target") || fView.Logged("Entered programming mode."); }));
    Stop();  // the controller's last events reach a window that is going
    EXPECT_FALSE(fView.Logged("Erasing flash..."));
    fDev->Unplug();
    Pump();
  }
}

}  // namespace
}  // namespace tirlo::test
