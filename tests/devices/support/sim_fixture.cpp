/*
 * Plugs device models into the simulated machine and pumps messages until a condition holds or
 * time runs out.
 */
#include "devices/support/sim_fixture.h"

#include <thread>

namespace tirlo::test {

std::shared_ptr<sim::TSimDevice> TSimFixture::Plug(const sim::TDeviceState& state,
                                                   sim::TBinding binding) {
  sim::TPlugOptions options;
  options.Binding = binding;
  return fMachine.Plug(sim::CreateDeviceModel(state), options);
}

bool TSimFixture::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // done() is tested before the deadline, so a condition that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(2);
  }
  return true;
}

}  // namespace tirlo::test
