// The whole updater on the simulator: plug, inspect, offer, flash, restore.
#include <gtest/gtest.h>

#include <fstream>

#include "firmware/product_catalog.h"
#include "app/main_form.h"
#include "e2e/support/updater_fixture.h"
#include "platform/embedded_resource.h"
#include "platform/message_loop.h"
#include "platform/win_error.h"
#include "sim/scripted_model.h"

namespace tirlo::test {
namespace {

// Gives the twenty bytes 0x10, 0x13, 0x16 and so on up to 0x49 (0x10 + 3 * 19). They are non-zero
// and differ from one another, so a block that comes back cleared, shifted or cut short fails the
// comparison after a restore.
std::array<uint8_t, 20> SomeCalibration() {
  std::array<uint8_t, 20> c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x10 + 3 * i);
  return c;
}

// Firmware 0x0009 is one below the 0x000A that the embedded set holds for product 0x0020 with
// hardware 3, which is why this sensor gets an offer. Raising the version here would take the
// offer away from the tests that start with it.
sim::TDeviceState OldSensor() {
  sim::TDeviceState s = sim::SensorState(3, 0x0009);
  s.Calibration = SomeCalibration();
  return s;
}

// The parameter is the driver binding the device is plugged in with. UpdaterFixture already
// supplies the gtest base, so only WithParamInterface is added; TestWithParam would bring in a
// second one.
class UsbUpdateTest : public UpdaterFixture, public testing::WithParamInterface<sim::TBinding> {};

TEST_P(UsbUpdateTest, SensorUpdateEndsRunningTheNewFirmwareWithItsCalibration) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor(), GetParam());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_EQ(fView.Lines.back(), "Newer firmware found. To update click \"Update\" button");
  EXPECT_EQ(fView.Lines[1], "Serial number: " + AppState(*dev)->SerialNum.ToStr());
  EXPECT_EQ(fView.Lines[2], "Product id is: 0x0020");
  EXPECT_EQ(fView.Lines[3], "Hardware version 0x0003");
  EXPECT_EQ(fView.Lines[4], "Firmware version 0x0009");
  // Copied by value before the click, because the device changes over to its bootloader during the
  // update. The copy is still needed afterwards to check the stub's line and to look up the
  // recorded step.
  TSerialNum serial = AppState(*dev)->SerialNum;

  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 20000));
  EXPECT_TRUE(fView.Logged("Stub plugged in, serial number is " + serial.ToStr()));
  EXPECT_TRUE(fView.Logged("Flash successfully written."));
  EXPECT_TRUE(fView.Logged("Restoring device parameters..."));
  // 57088 is the length of the main memory from 0x1100 to 0xEFFF: 0xF000 - 0x1100 = 0xDF00.
  // Maximum and peak being equal shows that the writing was reported to its very end.
  EXPECT_EQ(fView.ProgressMax, 57088);
  EXPECT_EQ(fView.ProgressPeak, 57088);

  // Asked for again after the update instead of reusing an earlier pointer, and checked for null
  // first, since the device has been through its bootloader in between.
  sim::TDeviceState* state = AppState(*dev);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->VersionFW, 0x000A);
  EXPECT_EQ(state->Calibration, SomeCalibration());
  // Step 0 means that no update is pending for this serial number. An update that is cut short
  // leaves another value here, such as 3 or 6 in the tests below.
  EXPECT_EQ(StepOf(serial), 0);
}

// A TEST_P body runs just for the values listed here, so the complete update is done once per
// binding.
INSTANTIATE_TEST_SUITE_P(Transports, UsbUpdateTest,
                         testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb));

TEST_F(UpdaterFixture, StartShowsOneLineAndADisabledButton) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(fView.Lines, std::vector<std::string>{"Plug in device to update"});
  EXPECT_FALSE(fView.UpdateEnabled);
  EXPECT_EQ(fForm->Firmwares().Count(), 27);
}

// Each case starts with a cleared view and ends with the form stopped and the device unplugged. A
// device left on the bus would be found by the next Start and mixed up with the next case.
TEST_F(UpdaterFixture, VerdictsOfInspection) {
  struct Case {
    sim::TDeviceState state;
    std::string last;  // last line; empty: only the description
    bool offered;
  };
  // The set holds 0x000A for this sensor, so an equal version and a higher one are both up to
  // date. For the trigger with hardware 3 it holds 0x000B, so 0x0009 is offered.
  std::vector<Case> cases = {
      {sim::SensorState(3, 0x000A), "Firmware is up to date.", false},
      {sim::SensorState(3, 0x000B), "Firmware is up to date.", false},
      {sim::TriggerState(3, 0x0009), "Newer firmware found. To update click \"Update\" button", true},
  };
  // The set has no image for product 0x0040. The text then stops at the description, whose last
  // line is the firmware version, and no verdict line follows.
  sim::TDeviceState noImage = sim::SensorState(3, 0x0009);
  noImage.ProductId = 0x0040;
  cases.push_back({noImage, "Firmware version 0x0009", false});
  for (auto& c : cases) {
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    auto dev = Plug(c.state);
    // The size is tested first, so back() is not called on an empty list while the lines are still
    // arriving.
    ASSERT_TRUE(PumpUntil([&] { return fView.Lines.size() >= 5 && fView.Lines.back() == c.last; }))
        << c.last << " / " << fView.Lines.back();
    EXPECT_EQ(fView.UpdateEnabled, c.offered);
    Stop();
    dev->Unplug();
    Pump();
  }
}

// A device that cannot be updated must not keep the form occupied. The first one is not unplugged
// here, so the trigger's offer shows that the form let go of it by itself.
TEST_F(UpdaterFixture, DeviceWithoutImageLeavesTheNextDeviceHandled) {
  ASSERT_TRUE(Start());
  sim::TDeviceState noImage = sim::SensorState(3, 0x0009);
  noImage.ProductId = 0x0040;
  Plug(noImage);
  ASSERT_TRUE(PumpUntil([&] { return fView.Logged("Product id is: 0x0040"); }));
  Plug(sim::TriggerState(3, 0x0009));
  EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
}

// The counterpart of the test above: a device that has been offered is held, and a second arrival
// must neither replace it nor write anything.
TEST_F(UpdaterFixture, SecondDeviceIsIgnoredWhileOneIsHeld) {
  ASSERT_TRUE(Start());
  Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  // Counted after the offer has appeared, so the first device's own lines are in the number and
  // any growth comes from the second.
  auto lines = fView.AllLines.size();
  Plug(sim::TriggerState(3, 0x0009));
  // Silence has no condition to wait for, so messages are pumped for a fixed span to give an
  // unwanted line the chance to appear.
  Pump(200);
  EXPECT_EQ(fView.AllLines.size(), lines);
}

// The model goes straight to the simulated machine because its device class has to be chosen. A
// device that merely lacks an image would still print its description, so the single start line
// shows that this class is passed over before any inspection.
TEST_F(UpdaterFixture, IgnoredFamilyProducesNoLine) {
  ASSERT_TRUE(Start());
  fMachine.Plug(std::make_unique<sim::TScriptedModel>(kIgnoredFamilyClass, sim::kSimVendorId, 0x0030, "ignored"));
  Pump(200);
  EXPECT_EQ(fView.AllLines, std::vector<std::string>{"Plug in device to update"});
}

TEST_F(UpdaterFixture, LockedSensorAsksForItsKey) {
  sim::TDeviceState locked = OldSensor();
  locked.Locked = true;
  ASSERT_TRUE(Start());
  auto dev = Plug(locked);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));

  // A malformed key and a wrong key keep the offer; nothing is switched.
  fView.Answers = {std::string("1-2-3-4-5-6-7"), std::string("1-2-3-4-5-6-7-8")};
  // Each click takes one answer. The first has seven numbers and cannot be a key; the second has
  // the eight numbers of a key but the wrong values. Both end in the same error text, hence two
  // equal entries below.
  fForm->ClickUpdate();
  fForm->ClickUpdate();
  EXPECT_EQ(fView.Errors, std::vector<std::string>(2, "Invalid device key or error unlocking device"));
  EXPECT_EQ(fView.Prompts.size(), 2u);
  EXPECT_EQ(fView.Prompts[0], "Device is locked: Please enter device key to unlock:");
  EXPECT_TRUE(fView.UpdateEnabled);
  EXPECT_FALSE(fView.Logged("Entering programming mode..."));

  // The right key, sent through message 0x0401 while the button is disabled.
  fView.Answers = {locked.DeviceKey.ToStr()};
  fView.UpdateEnabled = false;
  // Post only queues the message, so the update begins once messages are pumped during the wait.
  // The error count staying at two shows that the right key was accepted.
  fForm->Window()->Post(kWmStartUpdate, 0, 0);
  ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 20000));
  EXPECT_EQ(fView.Errors.size(), 2u);
}

// The key box lets messages run while it is open, so the device can vanish before the click
// handler gets its answer. After the prompt the handler must find out that its device is gone,
// whatever the answer was.
TEST_F(UpdaterFixture, DeviceUnpluggedWhileTheKeyBoxIsOpenIsNotUsed) {
  sim::TDeviceState locked = OldSensor();
  locked.Locked = true;
  ASSERT_TRUE(Start());
  auto dev = Plug(locked);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  // The empty answer matters most: with the device still present, cancelling goes on with the
  // update, so a handler that did not look again would go on with a device that has left.
  for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("1-2-3-4-5-6-7-8")}) {
    fView.Answers = {answer};
    // Pumping inside the prompt makes the form handle the removal before the answer is returned,
    // which is the order of events under test.
    fView.OnAsk = [&] {
      dev->Unplug();
      Pump();
    };
    fForm->ClickUpdate();
    EXPECT_FALSE(fView.Logged("Entering programming mode..."));
    EXPECT_EQ(fForm->ActiveDevice(), nullptr);
    EXPECT_EQ(StepOf(serial), 0);
    // Taken away before the replug, so that no later prompt pulls the device out again; the next
    // round sets it anew.
    fView.OnAsk = nullptr;
    dev->Replug();
    ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  }
}

TEST_F(UpdaterFixture, DeviceHeldByAnotherProgramIsReportedAndNotRead) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor(), sim::TBinding::WinUsb);
  // Set before messages are pumped, so the form's first attempt to open the device already meets
  // it.
  dev->SetHeldElsewhere(true);
  ASSERT_TRUE(WaitLogged("Cannot open USB device!"));
  EXPECT_EQ(fView.Lines.back(), "The device is in use by another program. Close that program and replug device.");
  ASSERT_EQ(fView.Outcomes.size(), 1u);
  EXPECT_EQ(fView.Outcomes[0].SeamError, kErrorBusy);
  // The failure comes at opening, so not one request may have reached a device that another
  // program is using.
  EXPECT_EQ(dev->ReceivedCount(), 0u);

  dev->SetHeldElsewhere(false);
  // Pumping between the two lets the form handle the removal first, so the replug counts as a new
  // arrival and the device is opened afresh.
  dev->Unplug();
  Pump();
  dev->Replug();
  EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
}

TEST_F(UpdaterFixture, FailedStepIsReportedWithItsReasonAndTheSeamsError) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  // Added while the application is still running; the fault stays with the device through the
  // changeover and strikes when the bootloader is asked to erase.
  dev->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = 0x80});  // the bootloader's erase
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Error erasing flash!", 20000));
  ASSERT_EQ(fView.Outcomes.size(), 1u);
  EXPECT_EQ(fView.Outcomes[0].Outcome, TUpdateOutcome::Failed);
  EXPECT_EQ(fView.Outcomes[0].Reason, TUpdateFailure::Erase);
  EXPECT_EQ(fView.Outcomes[0].SeamError, kErrorGenFailure);
  EXPECT_EQ(fView.Outcomes[0].Serial, serial);
  // The recorded steps stop at the identified stub. Nothing from the erase onwards may be recorded
  // when the erase itself has failed.
  EXPECT_EQ(fView.Steps, (std::vector<int>{kStepSwitchRequested, kStepStubIdentified}));
}

// A device whose serial number or firmware version cannot be read on
// arrival is not identified: never offered (its fallback version would look
// old), and read as usual once replugged.
TEST_F(UpdaterFixture, DeviceWhoseIdentityCannotBeReadIsNotOffered) {
  // The two sensors are old enough to be offered once they can be read. The controller already has
  // the set's version 8, so an offer for it could come only from a made-up version.
  struct TCase {
    const char* name;
    sim::TDeviceState state;
    uint8_t request;
    const char* line;
  } cases[] = {
      {"sensor serial number", OldSensor(), 0x8B, "Error: cannot read the device's serial number, so it cannot be updated."},
      {"sensor versions", OldSensor(), 0x90, "Error: cannot read the device's firmware version, so it cannot be updated."},
      {"up-to-date target controller versions", sim::TargetControllerState(2, 8), 0x98,
       "Error: cannot read the device's firmware version, so it cannot be updated."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    auto dev = Plug(c.state);
    // The fault strikes once, so the same request succeeds after the replug and the device is then
    // judged normally.
    dev->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = c.request});
    ASSERT_TRUE(WaitLogged("Please unplug and replug device."));
    Pump();
    EXPECT_TRUE(fView.Logged(c.line));
    EXPECT_FALSE(fView.UpdateEnabled);
    EXPECT_EQ(fView.Offers, 0);
    EXPECT_EQ(fView.Verdicts, std::vector<TVerdict>{TVerdict::Unidentified});
    // Eight times 255 must not be shown as if it were a serial number that had been read.
    EXPECT_FALSE(fView.Logged("Serial number: 255-255-255-255-255-255-255-255"));
    EXPECT_EQ(fForm->ActiveDevice(), nullptr);

    // Replugged, it is read and judged as usual.
    dev->Unplug();
    Pump();
    dev->Replug();
    // The first arrival left one verdict and no offer. The sensors then add an offer (1 + 1) and
    // the up-to-date controller adds a second verdict (2 + 0), so the sum is 2 for each case.
    ASSERT_TRUE(PumpUntil([&] { return fView.Verdicts.size() + static_cast<size_t>(fView.Offers) == 2; }));
    EXPECT_TRUE(fView.Logged("Serial number: " + AppState(*dev)->SerialNum.ToStr()));
    Stop();
    dev->Unplug();
    Pump();
  }
}

TEST_F(UpdaterFixture, CancelledKeyPromptGoesOnWithoutUnlockingAndOldFirmwareIsNotAsked) {
  // The two versions lie on either side of the limit for asking: a locked trigger with firmware 2
  // is updated without a prompt, while firmware 3 brings one up. Both are below the set's 0x000B,
  // so both are offered.
  for (uint16_t fw : {2, 3}) {
    sim::TDeviceState locked = sim::TriggerState(3, fw);
    locked.Locked = true;
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    auto dev = Plug(locked);
    ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
    // No value stands for a cancelled box. With firmware 2 the answer simply stays unused.
    fView.Answers = {std::nullopt};
    fForm->ClickUpdate();
    EXPECT_EQ(fView.Prompts.size(), fw > 2 ? 1u : 0u) << fw;
    EXPECT_TRUE(fView.Logged("Entering programming mode...")) << fw;
    ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 20000)) << fw;
    EXPECT_FALSE(fView.Logged("Restoring device parameters..."));  // a trigger needs no restore
    Stop();
    dev->Unplug();
    Pump();
  }
}

TEST_F(UpdaterFixture, UnplugDuringTheBlocksThenReplugRewritesWithoutAClick) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  fView.OnProgress = [&](int position) {
    // Position 1600 of 57088 is past the erase but far from the end, so the device is left with
    // neither the old firmware nor the complete new one.
    if (position == 16 * 100) dev->Unplug();
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Device disconnected.", 20000));
  EXPECT_FALSE(fView.Logged("Flash successfully written."));
  // Step 3 is what remains when the writing was cut short. It is kept under the serial number, and
  // the replugged bootloader is then rewritten without a click.
  EXPECT_EQ(StepOf(serial), 3);
  // The second run passes position 1600 as well and would be unplugged there again if the callback
  // stayed.
  fView.OnProgress = nullptr;

  // Starts the record afresh, so the lines checked next belong to the second run.
  fView.AllLines.clear();
  dev->Replug();  // the erased device comes up as its bootloader
  ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 20000));
  EXPECT_TRUE(fView.Logged("Flash successfully written."));
  EXPECT_EQ(AppState(*dev)->VersionFW, 0x000A);
  EXPECT_EQ(AppState(*dev)->Calibration, SomeCalibration());
}

TEST_F(UpdaterFixture, UpdaterKilledDuringTheUpdateFinishesItAfterARestart) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  // The program dies in the middle of the blocks: nothing more reaches the
  // half-written bootloader, which stays on the bus.
  dev->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = 0x81, .Skip = 50});
  // The fault lets fifty write requests through and fails the next one, which leaves the flash
  // partly written.
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Error writing flash!", 20000));
  // Destroying the form stands for the end of the program. The step is still found afterwards, so
  // it does not live in the form, and the new form can pick the update up from it.
  fForm.reset();
  EXPECT_EQ(StepOf(serial), 3);

  fView = TRecordingView();
  ASSERT_TRUE(Start());  // finds the bootloader present at start
  ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 20000));
  EXPECT_EQ(AppState(*dev)->VersionFW, 0x000A);
  EXPECT_EQ(AppState(*dev)->Calibration, SomeCalibration());
  EXPECT_EQ(StepOf(serial), 0);
}

TEST_F(UpdaterFixture, FailedRestoreIsReportedAndNoticedAtTheNextPlugIn) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  // The returning sensor keeps refusing the calibration block.
  fView.OnLine = [&](std::string_view line) {
    // The fault is added at this line so that it hits the restore and not the earlier stages.
    // Times = 0 makes it fail again and again, so the attempt at the next plug-in fails too.
    if (line == "Leaving programming mode.")
      dev->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = 0x87, .Times = 0});
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Cannot restore device parameters.", 20000));
  EXPECT_TRUE(fView.Logged("Error: cannot set calibration info! Try to replug sensor."));
  EXPECT_TRUE(fView.Logged("Try to replug device or use device-specific calibration tools."));
  // Step 6 remains while the new firmware is in place but the parameters have yet to be written
  // back.
  EXPECT_EQ(StepOf(serial), 6);

  dev->Unplug();
  Pump();
  dev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return fView.Logged("Unable to restore device parameters."); }));
  // Waits beyond the three lines of notice for the description and the verdict below them, since
  // the checks that follow read the lines by position.
  ASSERT_TRUE(PumpUntil([&] { return fView.Lines.size() >= 8; }));
  EXPECT_EQ(fView.Lines[0], "Unable to restore device parameters.");
  EXPECT_EQ(fView.Lines[1].rfind("Please contact ", 0), 0u);
  EXPECT_EQ(fView.Lines[2], "or use device-specific calibration tools.");
  EXPECT_EQ(fView.Lines.back(), "Firmware is up to date.");
  // After the second failure the step is cleared, so the restore is no longer pending, but the
  // saved calibration stays stored under the serial number for other tools to use.
  EXPECT_EQ(StepOf(serial), 0);
  EXPECT_TRUE(ParameterFiles().ReadCalibration(serial).has_value());
}

TEST_F(UpdaterFixture, RestoreThatFailedOnceIsRetriedAtTheNextPlugIn) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  fView.OnLine = [&](std::string_view line) {
    // Without Times the fault strikes once, so the first restore fails and the one after the
    // replug goes through.
    if (line == "Leaving programming mode.") dev->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = 0x87});
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Cannot restore device parameters.", 20000));
  EXPECT_EQ(StepOf(serial), 6);
  // The callback would add a new fault if the line were logged again, so it is removed before the
  // second attempt.
  fView.OnLine = nullptr;
  ASSERT_EQ(fView.Outcomes.size(), 1u);
  // Kept apart from Failed because the flash was written successfully; what is missing is the
  // parameters.
  EXPECT_EQ(fView.Outcomes[0].Outcome, TUpdateOutcome::RestoreFailed);

  dev->Unplug();
  Pump();
  dev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return fView.Outcomes.size() == 2; }));
  EXPECT_EQ(fView.Outcomes[1].Outcome, TUpdateOutcome::Succeeded);
  EXPECT_EQ(fView.Lines.back(), "SUCCESS! Firmware updated.");
  EXPECT_FALSE(fView.Logged("Unable to restore device parameters."));
  EXPECT_EQ(AppState(*dev)->Calibration, SomeCalibration());
  EXPECT_EQ(StepOf(serial), 0);
}

TEST_F(UpdaterFixture, Usb30RuleHoldsBackOldDevicesOnWindows8AndLater) {
  // The device is the same in each case and its firmware is older than the set's, so the release
  // alone decides. WS2012 is a case of its own because the rule does not hold devices back there.
  struct Case {
    TWinVer release;
    bool offered;
  } cases[] = {{TWinVer::WIN81, false}, {TWinVer::WIN7, true}, {TWinVer::WS2012, true}};
  for (const auto& c : cases) {
    fEnvironment.SetOsRelease(c.release);
    sim::TDeviceState s = sim::TriggerState(3, 0x0009);
    s.StubVersion = 2;  // an old bootloader on a separate USB chip
    fView = TRecordingView();
    ASSERT_TRUE(Start());
    auto dev = Plug(s);
    // Waits for the held device and not for the button, because a blocked device is held as well
    // but leaves the button disabled.
    ASSERT_TRUE(PumpUntil([&] { return fForm->ActiveDevice() != nullptr; }));
    EXPECT_EQ(fView.UpdateEnabled, c.offered) << WinVerName(c.release);
    EXPECT_EQ(fView.Logged("NOT compatible with modern USB3.0 host drivers under Windows 8 or later"), !c.offered);
    EXPECT_EQ(fForm->ActiveDevice()->Tag(), c.offered ? kTagOffered : kTagUsb30Blocked);
    Stop();
    dev->Unplug();
    Pump();
  }
}

TEST_F(UpdaterFixture, UnusableDataFolderEndsTheProgram) {
  // A regular file where a folder is expected: no folder can be created beneath it, so the start
  // has to fail.
  std::filesystem::path file = fDataRoot / "not-a-folder";
  std::ofstream(file) << "x";
  fEnvironment.SetLocalDataFolder(file);
  // Plugged in before the start, so the empty list of lines at the end shows that a failed start
  // does not go on to inspect a device already present.
  Plug(OldSensor());
  EXPECT_FALSE(Start());
  ASSERT_EQ(fView.Errors.size(), 1u);
  EXPECT_EQ(fView.Errors[0], "Cannot access user folder \"" + (file / kUserFolderName).string() + "\"");
  Pump(100);
  EXPECT_TRUE(fView.AllLines.empty());
}

TEST_F(UpdaterFixture, DataFolderIsCreatedWithItsMissingParentsAndNeverInTheWorkingDirectory) {
  std::filesystem::path base = fDataRoot / "fresh" / ".local" / "share";
  // None of the three levels exists yet, so creating just the last folder would not be enough.
  fEnvironment.SetLocalDataFolder(base);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(std::filesystem::is_directory(base / kUserFolderName));
  Stop();

  // No usable home: the error, and nothing created where the program runs.
  fEnvironment.SetLocalDataFolder({});
  fView = TRecordingView();
  EXPECT_FALSE(Start());
  ASSERT_EQ(fView.Errors.size(), 1u);
  EXPECT_EQ(fView.Errors[0].rfind("Cannot access user folder", 0), 0u);
  // kUserFolderName is a relative path here, so this looks in the working directory, where an
  // empty base folder would lead if it were simply joined with the name.
  EXPECT_FALSE(std::filesystem::exists(kUserFolderName));
}

// Starts with a heading and then breaks off. It is registered under a name of its own, so the
// other tests still find the proper set.
const unsigned char kDamagedSet[] = "\r\nTIRLO USB firmware set file \r\n damaged";
const TEmbeddedResourceRegistration kDamagedSetResource("FWCOLLECTION_DAMAGED", kDamagedSet, sizeof kDamagedSet);

// The form is built by hand because the resource name has to be passed in its settings. A damaged
// set does not stop FormCreate: devices are still described, but with no usable image none is
// offered or held.
TEST_F(UpdaterFixture, DamagedEmbeddedSetDescribesDevicesButOffersNothing) {
  fForm = std::make_unique<TForm1>(fView, TAppSettings{.FirmwareResource = "FWCOLLECTION_DAMAGED"});
  ASSERT_TRUE(fForm->FormCreate());
  Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.Logged("Firmware version 0x0009"); }));
  Pump(100);
  EXPECT_FALSE(fView.UpdateEnabled);
  EXPECT_EQ(fForm->ActiveDevice(), nullptr);
}

}  // namespace
}  // namespace tirlo::test
