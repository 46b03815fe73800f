// A whole sensor update on each transport (the vendor driver, WinUSB) on
// the test bus under Wine: the updater window's behaviour (TForm1, a recording view) on the
// system's device path - SetupDi, device notifications, overlapped device
// files - with the simulator's sensor and its bootloader behind it. Offer,
// switch, the bootloader's re-enumeration, blocks, validation, return and
// the calibration restored.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "app/native_device_classes.h"
#include "app/parameter_file.h"
#include "app/updater_events.h"
#include "e2e/support/recording_view.h"
#include "firmware/gost_key_material.h"
#include "platform/message_loop.h"
#include "platform/platform.h"
#include "sim/models/application_model.h"
#include "sim/models/device_state.h"
#include "sim/models/target_controller_model.h"
#include "sim/sim_environment.h"
// The simulator's headers before windows.h, whose macros rename its calls.
#include "winbus/support/sim_bridge.h"

namespace tirlo::test {
namespace {

std::vector<uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::array<uint8_t, 20> SomeCalibration() {
  std::array<uint8_t, 20> c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x10 + 3 * i);
  return c;
}

// The updater on the system's device system, the bus's devices behind it.
class UpdateTest : public testing::TestWithParam<sim::TBinding> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fBus.Valid()) << "the test bus is not installed, error " << fBus.Error();
    fDataRoot = std::filesystem::path(testing::TempDir()) / "winbus_update";
    std::filesystem::remove_all(fDataRoot);
    std::filesystem::create_directories(fDataRoot);
    fEnvironment.SetLocalDataFolder(fDataRoot);
    fDevices = CreateNativeDeviceSystem(NativeDeviceClasses(fSettings));
    fScope = std::make_unique<TPlatformScope>(fDevices.get(), &fEnvironment);
  }

  void TearDown() override {
    if (fForm) fForm->FormClose();
    fForm.reset();
    fScope.reset();
    std::filesystem::remove_all(fDataRoot);
  }

  std::shared_ptr<sim::TSimDevice> Plug(sim::TDeviceState state) {
    // The bootloaders (the device's, its frame's) hold the key material the
    // embedded set is enciphered with.
    state.FactoryKey = GOSTKeyFromBytes(ReadBytes(TIRLO_FACTORY_KEY_FILE));
    state.FactoryTable = GOSTTableFromBytes(ReadBytes(TIRLO_FACTORY_TABLE_FILE));
    if (state.Frame) {
      state.Frame->FactoryKey = state.FactoryKey;
      state.Frame->FactoryTable = state.FactoryTable;
    }
    sim::TPlugOptions options;
    options.Binding = GetParam();
    return fMachine.Plug(sim::CreateDeviceModel(state), options);
  }

  // Pumps the thread's messages until `done`, for at most `seconds`.
  bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      Messages().ProcessMessages();
      Messages().WaitMessage(20);
    }
    return true;
  }

  sim::TDeviceState* AppState(sim::TSimDevice& dev) const {
    auto* model = dev.Present() ? dynamic_cast<sim::TApplicationModel*>(dev.Model()) : nullptr;
    return model ? &model->State() : nullptr;
  }

  TWinBusHarness fBus;
  sim::TMachine fMachine;
  TSimBridge fBridge{fBus, fMachine};
  TAppSettings fSettings;
  std::filesystem::path fDataRoot;
  sim::TSimEnvironment fEnvironment;
  std::unique_ptr<TDeviceSystem> fDevices;
  std::unique_ptr<TPlatformScope> fScope;
  TRecordingView fView;
  std::unique_ptr<TForm1> fForm;
};

TEST_P(UpdateTest, SensorUpdateEndsRunningTheNewFirmwareWithItsCalibration) {
  sim::TDeviceState old = sim::SensorState(3, 0x0009);
  old.Calibration = SomeCalibration();
  fForm = std::make_unique<TForm1>(fView, fSettings);
  ASSERT_TRUE(fForm->FormCreate());
  auto dev = Plug(old);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_TRUE(fView.Logged("Product id is: 0x0020"));
  EXPECT_TRUE(fView.Logged("Firmware version 0x0009"));

  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return fView.Logged("SUCCESS! Firmware updated."); }, 120));
  EXPECT_TRUE(fView.Logged("Stub plugged in, serial number is " + old.SerialNum.ToStr()));
  EXPECT_TRUE(fView.Logged("Flash successfully written."));
  EXPECT_TRUE(fView.Logged("Restoring device parameters..."));
  sim::TDeviceState* state = AppState(*dev);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->VersionFW, 0x000A);
  EXPECT_EQ(state->Calibration, SomeCalibration());
  EXPECT_EQ(TParameterFile(fDataRoot / kUserFolderName).ReadUpdateStep(old.SerialNum), 0);
}

// The device leaves in the middle of its blocks; plugged again it comes up
// as its bootloader (its flash is erased), and the updater rewrites it
// without a click, from the step it kept. On Windows the next block's
// request fails (1617 or 22) before the removal is announced, so the
// updater reports a failed block rather than the disconnect the simulator
// shows; either ends the blocks and keeps the step.
TEST_P(UpdateTest, UnplugDuringTheBlocksThenReplugRewritesWithoutAClick) {
  sim::TDeviceState old = sim::SensorState(3, 0x0009);
  old.Calibration = SomeCalibration();
  fForm = std::make_unique<TForm1>(fView, fSettings);
  ASSERT_TRUE(fForm->FormCreate());
  auto dev = Plug(old);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  fView.OnProgress = [&](int position) {
    if (position == 16 * 100) dev->Unplug();
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return !fView.Outcomes.empty(); }, 120));
  TUpdateFailure reason = fView.Outcomes.back().Reason;
  EXPECT_TRUE(reason == TUpdateFailure::Disconnected || reason == TUpdateFailure::WriteBlock);
  EXPECT_FALSE(fView.Logged("Flash successfully written."));
  EXPECT_EQ(TParameterFile(fDataRoot / kUserFolderName).ReadUpdateStep(old.SerialNum), 3);
  fView.OnProgress = nullptr;

  fView.AllLines.clear();
  dev->Replug();
  ASSERT_TRUE(PumpUntil([&] { return fView.Logged("SUCCESS! Firmware updated."); }, 120));
  EXPECT_TRUE(fView.Logged("Flash successfully written."));
  ASSERT_NE(AppState(*dev), nullptr);
  EXPECT_EQ(AppState(*dev)->VersionFW, 0x000A);
  EXPECT_EQ(AppState(*dev)->Calibration, SomeCalibration());
}

// A target controller's frame, updated through the controller: the frame's
// bootloader is reached by the controller's requests alone.
TEST_P(UpdateTest, TargetControllersFrameIsUpdatedThroughTheController) {
  sim::TDeviceState controller = sim::TargetControllerState(2, 8);
  controller.Frame = sim::FrameState(11, 4);
  fForm = std::make_unique<TForm1>(fView, fSettings);
  ASSERT_TRUE(fForm->FormCreate());
  auto dev = Plug(controller);
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_TRUE(fView.Logged("Target firmware version is 0x0004"));
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return !fView.TargetVerdicts.empty(); }, 120));
  EXPECT_TRUE(fView.Logged("Firmware updated successfully!"));
  EXPECT_EQ(fView.TargetVerdicts, std::vector<TVerdict>{TVerdict::UpToDate});
  ASSERT_FALSE(fView.Outcomes.empty());
  EXPECT_EQ(fView.Outcomes.back().Outcome, TUpdateOutcome::Succeeded);
  fForm->FormClose();  // nothing talks to the controller now
  fForm.reset();
  auto* model = dynamic_cast<sim::TTargetControllerModel*>(dev->Model());
  ASSERT_TRUE(model && model->Frame());
  EXPECT_EQ(model->Frame()->Mode, sim::TFrameMode::Application);
  EXPECT_EQ(model->Frame()->VersionFW, 5);
}

std::string BindingName(const testing::TestParamInfo<sim::TBinding>& info) {
  return info.param == sim::TBinding::WinUsb ? "WinUsb" : "VendorDriver";
}

INSTANTIATE_TEST_SUITE_P(Transports, UpdateTest, testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                         BindingName);

}  // namespace
}  // namespace tirlo::test
