// The update history the window keeps on the simulator: each attempt is
// recorded before anything is sent to its object and completed with its
// outcome; one that stops with its object in the bootloader is completed by
// the bootloader's rewrite, in the same run or the next.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/main_form.h"
#include "app/update_history.h"
#include "e2e/support/updater_fixture.h"
#include "platform/simulated_time.h"
#include "sim/models/network_controller_model.h"
#include "sim/models/target_controller_model.h"
#include "sim/models/target_frame.h"

namespace tirlo::test {
namespace {

// Hardware version 3 with firmware 0x0009, one below the 0x000A the embedded image brings, so the
// window offers an update.
sim::TDeviceState OldSensor() {
  sim::TDeviceState s = sim::SensorState(3, 0x0009);
  s.Calibration.fill(0x21);
  return s;
}

class UpdateHistoryTest : public UpdaterFixture {
 protected:
  std::filesystem::path Journal() const { return fDataRoot / kUserFolderName / kHistoryFileName; }
  // Reads the journal from disk on each call, so a hook can use it to see what has been written in
  // the middle of an update. An unreadable journal or one with problems fails the test but lets it
  // go on, with an empty list in the first case; check the size before indexing.
  std::vector<THistoryRecord> Records() const {
    std::optional<THistoryRead> read = TUpdateHistory::Read(Journal());
    EXPECT_TRUE(read && read->Problems.empty());
    return read ? read->Records : std::vector<THistoryRecord>{};
  }
  // The raw bytes let a test put the journal back later exactly as it was.
  std::string JournalBytes() const {
    std::ifstream in(Journal(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Outcome(TUpdateOutcome outcome) const {
    // Looks at the latest outcome only, so after a failed attempt a wait for Succeeded ends with
    // the next attempt and not before.
    return !fView.Outcomes.empty() && fView.Outcomes.back().Outcome == outcome;
  }
};

TEST_F(UpdateHistoryTest, WindowUpdateIsRecordedBeforeTheSwitchAndCompletedWithItsOutcome) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  std::string model = fView.Lines[0];
  // The logged model name is padded with trailing spaces, while the record holds it without them.
  model.erase(model.find_last_not_of(' ') + 1);
  // Copied before the click, while the device still runs its application; AppState gives null for
  // a bootloader.
  TSerialNum serial = AppState(*dev)->SerialNum;
  std::vector<THistoryRecord> atSwitch;
  fView.OnLine = [&](std::string_view line) {
    // Captures the journal at the moment the switch is announced, which proves the record was
    // written by then and not added afterwards.
    if (line == "Entering programming mode...") atSwitch = Records();
  };
  // Taken before the click, so the time measured from here is an upper bound for the duration in
  // the record.
  TSeamTime clicked = SeamNow();
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 20000));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SeamNow() - clicked).count();

  ASSERT_EQ(atSwitch.size(), 1u);
  // An attempt with no end yet reads as Interrupted, which is also what a killed program would
  // leave behind.
  EXPECT_EQ(atSwitch[0].Result, THistoryResult::Interrupted);
  EXPECT_FALSE(atSwitch[0].Ended);
  std::vector<THistoryRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  const THistoryRecord& r = records[0];
  // The same Id shows that the open record was completed and not replaced by another.
  EXPECT_EQ(r.Id, atSwitch[0].Id);
  EXPECT_EQ(r.Program, "window");
  EXPECT_EQ(r.Kind, "sensor");
  EXPECT_EQ(r.Model, model);
  EXPECT_EQ(r.Serial, serial.ToStr());
  EXPECT_TRUE(r.ControllerSerial.empty());
  EXPECT_EQ(r.Index, 0);
  EXPECT_EQ(r.VersionHW, 3);
  EXPECT_EQ(r.FromVersion, 0x0009);
  EXPECT_EQ(r.ToVersion, 0x000A);
  EXPECT_EQ(r.Image, "SENSOR_235_FIRMWARE");
  EXPECT_EQ(r.Result, THistoryResult::Updated);
  EXPECT_EQ(r.Reason, "");
  ASSERT_TRUE(r.Ended);
  ASSERT_TRUE(r.DurationMs);  // on the seam's clock, which the run's simulated time drives
  EXPECT_GT(*r.DurationMs, 0);
  EXPECT_LE(*r.DurationMs, took);
  EXPECT_FALSE(r.Resumed);
}

TEST_F(UpdateHistoryTest, DeviceUnpluggedInTheBlocksStaysInterruptedUntilItsBootloaderIsRewritten) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fView.OnProgress = [&](int position) {
    // The comparison is exact, so the device is unplugged only if the progress reports 1600
    // itself; a change in the size of the progress steps could make the hook miss it.
    if (position == 16 * 100) dev->Unplug();
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Failed); }, 20000));
  std::vector<THistoryRecord> interrupted = Records();
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].Result, THistoryResult::Interrupted);
  EXPECT_EQ(interrupted[0].Reason, "disconnected");

  // Without this the rewrite would reach position 1600 too and unplug the device again.
  fView.OnProgress = nullptr;
  dev->Replug();  // the erased device comes up as its bootloader
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 20000));
  std::vector<THistoryRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Result, THistoryResult::Updated);
  EXPECT_EQ(records[0].Reason, "");
  // The old version comes from the interrupted attempt; a bootloader without one to resume gives
  // no FromVersion, as a later test shows.
  EXPECT_EQ(records[0].FromVersion, 0x0009);
  EXPECT_EQ(records[0].ResumedBy, "window");
  EXPECT_TRUE(records[0].Resumed);
}

// The program killed in the middle of the blocks leaves the journal as it
// was then: the start line alone. The next run finds the bootloader and
// completes that attempt.
TEST_F(UpdateHistoryTest, UpdaterKilledInTheBlocksIsCompletedByTheNextRun) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  std::string atKill;
  fView.OnProgress = [&](int position) {
    // Only the first snapshot is kept, taken once blocks are being written and before the failure
    // below can add anything to the journal.
    if (position > 0 && atKill.empty()) atKill = JournalBytes();
  };
  // Nothing more reaches the half-written bootloader, which stays on the bus.
  dev->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = 0x81, .Skip = 50});
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Error writing flash!", 20000));
  // Destroys the window without Stop, so FormClose does not run, as in a killed program.
  fForm.reset();
  // The run went on to its write error after the snapshot, so whatever it added to the journal
  // since then is wiped by restoring the earlier bytes.
  std::ofstream(Journal(), std::ios::binary | std::ios::trunc) << atKill;
  ASSERT_EQ(Records().size(), 1u);

  // The window is gone by now, so its view can be replaced; this also removes the progress hook
  // and the first run's outcomes.
  fView = TRecordingView();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 20000));
  std::vector<THistoryRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Result, THistoryResult::Updated);
  EXPECT_EQ(records[0].FromVersion, 0x0009);
  EXPECT_TRUE(records[0].Resumed);
}

// A bootloader found without an attempt to resume gets one of its own.
TEST_F(UpdateHistoryTest, BootloaderFoundWithoutAnAttemptIsRecordedFromTheBootloader) {
  ASSERT_TRUE(Start());
  // With no firmware the device starts as its bootloader, and the window rewrites it without a
  // click on Update.
  Plug(sim::TriggerState(3, sim::kNoFirmware));
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 20000));
  std::vector<THistoryRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Kind, "trigger");
  // Empty because neither the bootloader nor an earlier attempt supplies the version that was
  // there before.
  EXPECT_FALSE(records[0].FromVersion);
  EXPECT_EQ(records[0].ToVersion, 0x000B);
  EXPECT_EQ(records[0].Image, "TRIGGER_03_FIRMWARE");
  EXPECT_EQ(records[0].Result, THistoryResult::Updated);
  EXPECT_FALSE(records[0].Resumed);
}

TEST_F(UpdateHistoryTest, RefusedKeysAreFailedAttemptsOfTheirOwn) {
  sim::TDeviceState locked = OldSensor();
  locked.Locked = true;
  ASSERT_TRUE(Start());
  Plug(locked);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  // Answers are used in order: the first click gets the wrong key, the second the device's own.
  // `locked` was passed to Plug by copy, so its key can still be read here.
  fView.Answers = {std::string("1-2-3-4-5-6-7-8"), locked.DeviceKey.ToStr()};
  fForm->ClickUpdate();
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 20000));
  std::vector<THistoryRecord> records = Records();
  // The refused key closes its attempt as Failed, and the second click opens a new one, hence two
  // records with the older first.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Result, THistoryResult::Failed);
  EXPECT_EQ(records[0].Reason, "device key refused");
  EXPECT_EQ(records[1].Result, THistoryResult::Updated);
}

TEST_F(UpdateHistoryTest, FrameIsRecordedWithItsController) {
  ASSERT_TRUE(Start());
  sim::TDeviceState controller = sim::TargetControllerState(2, 8);
  // The frame has version 4 where the image has 5. The single record expected below is the
  // frame's, so the controller at version 8 must not be updated along with it.
  controller.Frame = sim::FrameState(11, 4);
  auto dev = Plug(controller);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 20000));
  std::vector<THistoryRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Kind, "frame");
  EXPECT_EQ(records[0].Serial, controller.Frame->SerialNum.ToStr());
  // The frame has no USB connection of its own, so the record names both: the frame as the object
  // and the device that carries it as the controller.
  EXPECT_EQ(records[0].ControllerSerial, AppState(*dev)->SerialNum.ToStr());
  EXPECT_EQ(records[0].Index, 0);
  EXPECT_EQ(records[0].FromVersion, 4);
  EXPECT_EQ(records[0].ToVersion, 5);
  EXPECT_EQ(records[0].Result, THistoryResult::Updated);
}

// The controller unplugged in the middle of a target's blocks: the target
// comes back as its bootloader, "Restoring update..." resumes its attempt.
TEST_F(UpdateHistoryTest, NetworkTargetLostInTheBlocksIsCompletedByTheRestoredUpdate) {
  ASSERT_TRUE(Start());
  sim::TDeviceState network = sim::NetworkControllerState(0x0E, 3, 6);
  sim::TNetworkTargetState target = sim::NetworkTargetState(12, 5, 12);
  // The target sits at bus index 3 with hardware version 5 and firmware 12, which the record shows
  // as 0x000C.
  network.Targets = {{3, target}};
  auto dev = Plug(network);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fView.OnProgress = [&](int position) {
    // Again an exact match: the progress must report 16000 itself for the controller to be
    // unplugged.
    if (position == 16000) dev->Unplug();
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Failed); }, 30000));
  std::vector<THistoryRecord> lost = Records();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].Result, THistoryResult::Interrupted);
  // Here the loss shows up as a failed block write, unlike the "disconnected" of a device updated
  // directly over USB.
  EXPECT_EQ(lost[0].Reason, "block write failed");

  fView.OnProgress = nullptr;
  // The window must first notice that the controller is gone; a replug before that could pass for
  // the same connection.
  ASSERT_TRUE(PumpUntil([&] { return fForm->NetworkController() == nullptr; }));
  dev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return Outcome(TUpdateOutcome::Succeeded); }, 30000));
  EXPECT_TRUE(fView.Logged("Restoring update..."));
  std::vector<THistoryRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  const THistoryRecord& r = records[0];
  EXPECT_EQ(r.Kind, "network target");
  EXPECT_EQ(r.Serial, target.SerialNum.ToStr());
  // Plug fills in keys on its own copy and leaves the serial numbers alone, so the local state
  // still gives the expected values.
  EXPECT_EQ(r.ControllerSerial, network.SerialNum.ToStr());
  EXPECT_EQ(r.Index, 3);
  EXPECT_EQ(r.VersionHW, 5);
  EXPECT_EQ(r.FromVersion, 0x000C);
  EXPECT_EQ(r.ToVersion, 0x000D);
  EXPECT_EQ(r.Result, THistoryResult::Updated);
  EXPECT_EQ(r.ResumedBy, "window");
}

}  // namespace
}  // namespace tirlo::test
