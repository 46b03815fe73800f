/*
 * Sets up a simulated controller and drives it as an application would. Open plugs the device and
 * opens the host class on its path; PowerOn then binds the event recorders and handles messages
 * until the targets have appeared. Tests call Mark and read the device's request record back from
 * there, so they check what went over the wire and not only return values.
 */
#include "network/support/network_fixture.h"

#include <algorithm>
#include <chrono>

#include "network/custom_485_target.h"
#include "platform/message_loop.h"

namespace tirlo::test {

sim::TDeviceState Network(std::map<uint8_t, sim::TNetworkTargetState> targets) {
  sim::TDeviceState state = sim::NetworkControllerState(0x0E, 3, 6);
  state.Targets = std::move(targets);
  return state;
}

sim::TNetworkTargetState Target(uint16_t productId, uint16_t versionHW, uint16_t versionFW, uint8_t tag) {
  sim::TNetworkTargetState target = sim::NetworkTargetState(productId, versionHW, versionFW);
  // Only the last byte depends on the tag: tag 2 gives 0x32. Targets that must count as different
  // need different tags.
  target.SerialNum.b[7] = static_cast<uint8_t>(0x30 + tag);
  return target;
}

TTirloWireless& NetworkFixture::Open(const sim::TDeviceState& state, sim::TBinding binding) {
  fDevice = fMachine.Plug(sim::CreateDeviceModel(state), {.Binding = binding});
  // The mark is an index into the record, so old entries must not be dropped.
  fDevice->SetRecordLimit(std::nullopt);
  fController = std::make_unique<TTirloWireless>(fDevice->Path());
  fController->SetLogStrings(&fLog);
  fController->SetLogging(true);
  EXPECT_TRUE(fController->Open());
  return *fController;
}

void NetworkFixture::PowerOn() {
  fEvents.clear();
  fController->SetOnTargetConnect(
      [this](TTirloWireless&, TCustom485Target& t) { fEvents.push_back("+" + std::to_string(t.Index())); });
  fController->SetOnTargetDisconnect(
      [this](TTirloWireless&, TCustom485Target& t) { fEvents.push_back("-" + std::to_string(t.Index())); });
  EXPECT_TRUE(fController->TurnPowerOn());
  // Counts on one connect event per target in the model. A target the controller makes no object
  // for would let this wait run out and fail the test.
  size_t expected = 0;
  for (uint8_t index = 1; index <= 16; ++index)
    if (Model().Target(index)) ++expected;
  EXPECT_TRUE(PumpUntil([&] { return fEvents.size() >= expected; }));
}

sim::TNetworkControllerModel& NetworkFixture::Model() const {
  return dynamic_cast<sim::TNetworkControllerModel&>(*fDevice->Model());
}

bool NetworkFixture::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested first, so one that already holds returns without handling any message.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(2);
  }
  return true;
}

std::vector<std::vector<uint8_t>> NetworkFixture::Commands(uint8_t index) const {
  std::vector<std::vector<uint8_t>> commands;
  auto records = fDevice->Received();
  for (size_t i = fMark; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.Setup.Request == TTirloWireless::kRequestTargetCommand && r.Setup.Index == index)
      commands.push_back(r.Data);
  }
  return commands;
}

size_t NetworkFixture::Requests(uint8_t request) const {
  auto records = fDevice->Received();
  // The mark must not lie past the end of the record: mark again after plugging another device.
  return static_cast<size_t>(std::count_if(records.begin() + static_cast<std::ptrdiff_t>(fMark), records.end(),
                                           [&](const auto& r) { return r.Setup.Request == request; }));
}

bool NetworkFixture::Logged(const std::string& line) const {
  return std::find(fLog.begin(), fLog.end(), line) != fLog.end();
}

}  // namespace tirlo::test
