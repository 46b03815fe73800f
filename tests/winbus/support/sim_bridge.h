#pragma once
// The simulator's devices on the test bus: each device plugged here goes on
// a simulated machine and, as its twin, on the test bus under Wine, with
// the model's interface class and USB ids. Device control requests to the
// twin are passed to the simulated device's file, so the model answers what
// the program sent through the real Win32 calls.
//
//   TWinBusHarness bus;
//   sim::TMachine machine;
//   TSimBridge bridge(bus, machine);
//   uint32_t id = bridge.Plug(sim::CreateDeviceModel(sim::SensorState(3, 10)));
//   bridge.Unplug(id); bridge.Replug(id);
//
// Not yet: reads (they are held, unanswered), WinUSB, and re-enumerations
// the model starts itself (a switch to its bootloader).
//
// Threads: requests are served on the harness's thread; Plug, Unplug and
// Replug from the test's. One lock guards the table of devices.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/machine.h"
#include "winbus/support/winbus_harness.h"

namespace tirlo::test {

class TSimBridge {
 public:
  TSimBridge(TWinBusHarness& bus, sim::TMachine& machine);

  // The bus's child id of the device. 0 when the test bus refused it.
  uint32_t Plug(std::unique_ptr<sim::TDeviceModel> model, sim::TPlugOptions options = {});
  DWORD Unplug(uint32_t id);
  DWORD Replug(uint32_t id);
  std::shared_ptr<sim::TSimDevice> Device(uint32_t id);

 private:
  std::optional<TWinBusAnswer> Serve(const TWinBusRequest& request);
  DWORD PlugTwin(uint32_t id, const sim::TSimDevice& device);

  TWinBusHarness& fBus;
  sim::TMachine& fMachine;
  std::mutex fMutex;
  std::map<uint32_t, std::shared_ptr<sim::TSimDevice>> fDevices;
  uint32_t fNextId = 1;
};

// The NTSTATUS a driver completes a request with for a Windows error, so
// that the caller sees that error again.
LONG StatusFromError(uint32_t error);

}  // namespace tirlo::test
