#pragma once
// The Linux device system - libusb, as the programs create it from the
// family's USB id table - over an emulated bus of simulated devices, with
// the updater window's behaviour (TForm1 and a recording view) on the
// portable message loop. Tests skip when the process does not run with
// umockdev's preload library.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "e2e/support/recording_view.h"
#include "platform/device_system.h"
#include "platform/platform.h"
#include "sim/models/device_state.h"
#include "sim/sim_environment.h"
#include "umockdev/support/usbfs_bus.h"

namespace tirlo::test {

class RealBackendFixture : public ::testing::Test {
 protected:
  explicit RealBackendFixture(TUsbIds ids = {}) : fBus(ids) {}
  ~RealBackendFixture() override;

  // Skips the test outside umockdev; otherwise starts the backend with
  // fSettings (change them in the test's constructor).
  void SetUp() override;

  // Plugs the model the state comes up as, with the factory key material
  // the embedded set is enciphered with.
  std::shared_ptr<TUsbfsDevice> Plug(sim::TDeviceState state, TUsbfsPlugOptions options = {});

  // Creates the window and runs its start-up.
  bool Start();
  void Stop();

  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000);
  void Pump(uint32_t ms = 50) { PumpUntil([] { return false; }, ms); }
  bool WaitLogged(std::string_view line, uint32_t timeoutMs = 5000) {
    return PumpUntil([&] { return fView.Logged(line); }, timeoutMs);
  }
  // The state of the application model at the position, or null.
  sim::TDeviceState* AppState(TUsbfsDevice& dev) const;
  int StepOf(const TSerialNum& serial) const;

  TAppSettings fSettings;
  TUsbfsBus fBus;  // first: the testbed exists before libusb starts
  std::filesystem::path fDataRoot;
  sim::TSimEnvironment fEnvironment;
  std::unique_ptr<TDeviceSystem> fDevices;
  std::unique_ptr<TPlatformScope> fScope;
  TRecordingView fView;
  std::unique_ptr<TForm1> fForm;
};

}  // namespace tirlo::test
