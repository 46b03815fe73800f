#pragma once
// The whole updater on a simulated machine: the window logic with a recording
// view, the portable message loop, and simulated devices that carry the
// factory key material of the embedded set.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/main_form.h"
#include "e2e/support/recording_view.h"
#include "platform/message_loop.h"
#include "platform/platform.h"
#include "platform/simulated_time.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/sim_environment.h"

namespace tirlo::test {

class UpdaterFixture : public ::testing::Test {
 protected:
  UpdaterFixture();
  ~UpdaterFixture() override;

  // Creates the window and runs its start-up.
  bool Start();
  // Closes and destroys the window, as when the program ends or is killed.
  void Stop();

  sim::TDeviceState WithFactoryKeys(sim::TDeviceState state) const;
  sim::TFrameState WithFactoryKeys(sim::TFrameState frame) const;
  sim::TNetworkTargetState WithFactoryKeys(sim::TNetworkTargetState target) const;
  std::shared_ptr<sim::TSimDevice> Plug(sim::TDeviceState state, sim::TBinding binding = sim::TBinding::VendorDriver);

  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000);
  void Pump(uint32_t ms = 50) { PumpUntil([] { return false; }, ms); }
  bool WaitLogged(std::string_view line, uint32_t timeoutMs = 5000) {
    return PumpUntil([&] { return fView.Logged(line); }, timeoutMs);
  }
  // Ends one run of a sweep: stops the updater, unplugs and forgets every
  // device and empties the data folder, so that the next run starts as the
  // first did (the journal and the bus would otherwise grow with every run,
  // and each start of the updater reads them).
  void EndRun();
  // Pumps until no update flow runs and nothing has been logged for a
  // while, clicking Update whenever it is offered, as a user who accepts
  // every offer.
  void SettleAcceptingOffers();
  // The application model currently at the position, or null.
  sim::TDeviceState* AppState(sim::TSimDevice& dev) const;
  int StepOf(const TSerialNum& serial) const;
  // The parameter files the window writes.
  TParameterFile ParameterFiles() const;

  std::filesystem::path fDataRoot;
  // The run keeps simulated time: it waits on no timer of the updater's or
  // delay of the devices'. So it runs on the portable message loop on every
  // system: Windows' own loop waits on the system's clock (the programs'
  // tests run the updater on that loop there).
  TSimulatedTime fTime;
  std::unique_ptr<TMessageLoop> fLoop = CreatePortableMessageLoop();
  sim::TMachine fMachine;
  sim::TSimEnvironment fEnvironment;
  TPlatformScope fScope{&fMachine, &fEnvironment, fLoop.get()};
  TRecordingView fView;
  TAppSettings fSettings;  // what Start gives the window
  std::unique_ptr<TForm1> fForm;
};

}  // namespace tirlo::test
