#pragma once
// A simulated network controller with targets on its bus, opened by the
// host class with its log on; the controller's events are recorded, and
// the target commands the controller carried can be read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/models/network_controller_model.h"
#include "sim/sim_environment.h"

namespace tirlo::test {

// A controller of product 0x0E, hardware 3, firmware 6 with `targets`.
sim::TDeviceState Network(std::map<uint8_t, sim::TNetworkTargetState> targets = {});
// A target with a serial number of its own (`tag` in its last byte).
sim::TNetworkTargetState Target(uint16_t productId, uint16_t versionHW, uint16_t versionFW, uint8_t tag = 1);

class NetworkFixture : public ::testing::Test {
 protected:
  // Plugs and opens the controller (no events bound yet).
  TTirloWireless& Open(const sim::TDeviceState& state, sim::TBinding binding = sim::TBinding::VendorDriver);
  // Binds the recording events, powers the bus and waits until the targets
  // of the state are connected.
  void PowerOn();
  sim::TNetworkControllerModel& Model() const;

  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 3000);
  void Pump() { PumpUntil([] { return false; }, 30); }

  // From here on, Commands() reports what the controller carries.
  void Mark() { fMark = fDevice->Received().size(); }
  // The target commands (0xF0 data) sent to `index` since the mark.
  std::vector<std::vector<uint8_t>> Commands(uint8_t index) const;
  // The vendor requests of code `request` since the mark.
  size_t Requests(uint8_t request) const;
  bool Logged(const std::string& line) const;

  sim::TMachine fMachine;
  sim::TSimEnvironment fEnvironment;
  TPlatformScope fScope{&fMachine, &fEnvironment};
  // Before the controller: its last events and lines come as it goes.
  std::vector<std::string> fLog;
  // "+3" for a target connected at index 3, "-3" for one disconnected.
  std::vector<std::string> fEvents;
  std::shared_ptr<sim::TSimDevice> fDevice;
  std::unique_ptr<TTirloWireless> fController;
  size_t fMark = 0;
};

}  // namespace tirlo::test
