#pragma once
// A simulated machine installed for one test, with helpers to plug a device
// model in, pump the main thread's messages and wait for re-enumerations.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/sim_environment.h"

namespace tirlo::test {

class TSimFixture : public ::testing::Test {
 protected:
  // Plugs the model the state comes up as.
  std::shared_ptr<sim::TSimDevice> Plug(const sim::TDeviceState& state,
                                        sim::TBinding binding = sim::TBinding::VendorDriver);
  // Pumps messages until `done` holds or `timeoutMs` passed; returns done().
  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 3000);
  // Lets queued deliveries reach the device objects.
  void Pump() { PumpUntil([] { return false; }, 20); }
  // Waits until the device is back on the bus as a model of type M.
  template <typename M>
  M* WaitFor(sim::TSimDevice& dev) {
    M* model = nullptr;
    PumpUntil([&] {
      model = dev.Present() ? dynamic_cast<M*>(dev.Model()) : nullptr;
      return model != nullptr;
    });
    return model;
  }

  sim::TMachine fMachine;
  sim::TSimEnvironment fEnvironment;
  TPlatformScope fScope{&fMachine, &fEnvironment};
};

}  // namespace tirlo::test
