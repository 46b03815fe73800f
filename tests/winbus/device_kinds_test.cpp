// Every device kind of the family, as the simulator models it, found by the
// unchanged USB layer through SetupDi on the test bus under Wine: present at
// start, gone when unplugged, back once when plugged again. Each one
// answers a device control request sent through the seam's Windows device
// files with its own device descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/device_file.h"
#include "platform/platform.h"
#include "sim/models/device_state.h"
#include "usb/device_interface.h"
#include "usb/vendor_driver.h"
// The simulator's headers before windows.h, whose macros rename its calls.
#include "winbus/support/sim_bridge.h"
#include "winbus/support/interface_watch.h"

namespace tirlo::test {
namespace {

struct TKindCase {
  const char* Name;
  sim::TDeviceState State;
};

std::vector<TKindCase> AllKinds() {
  sim::TDeviceState bootloader = sim::SensorState(3, 10);
  bootloader.VersionFW = sim::kNoFirmware;
  return {
      {"optical sensor", sim::SensorState(3, 10)},
      {"trigger", sim::TriggerState(1, 5)},
      {"pulse clip", sim::PulseState(false, 2, 4)},
      {"pulse Polar", sim::PulseState(true, 2, 4)},
      {"target controller", sim::TargetControllerState(2, 7)},
      {"network controller", sim::NetworkControllerState(0x0022, 4, 3)},
      {"USB bootloader", bootloader},
  };
}

// The paths the USB layer lists for a class.
std::vector<std::string> Listed(const TGUID& interfaceClass) {
  TUsbDeviceEnumerator enumerator(interfaceClass);
  enumerator.EnumDevices();
  std::vector<std::string> paths;
  for (size_t i = 0; i < enumerator.Count(); ++i) paths.push_back(enumerator.DeviceInfo(i).Path());
  return paths;
}

// The device descriptor's product id, asked through an overlapped device file.
std::optional<uint16_t> ProductId(const std::string& path) {
  uint32_t error = 0;
  auto file = Devices().OpenDeviceFile(path, true, error);
  if (!file) return std::nullopt;
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  uint8_t descriptor[18] = {};
  uint32_t n = 0;
  error = file->IoControl(IOCTL_GET_DEVICE_DESCRIPTOR, {}, descriptor, n, &ov);
  if (error == kErrorIoPending) error = GetOverlappedResult(ov, n, true);
  if (error || n != sizeof descriptor) return std::nullopt;
  return static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8);
}

// One interface class with the devices plugged under it (the two pulse
// sensors share theirs) and a window watching it.
struct TClassWatch {
  TGUID Class;
  std::vector<std::shared_ptr<sim::TSimDevice>> Devices;
  std::multiset<uint16_t> ProductIds;
  std::unique_ptr<TInterfaceWatch> Watch;
};

// Waits for the class's `events` notifications, then checks that each of
// its devices is listed once and answers with its own product id.
void ExpectListed(TClassWatch& c, size_t events) {
  ASSERT_GE(c.Watch->WaitFor(events).size(), events) << "notifications missing";
  std::multiset<uint16_t> answered;
  for (const std::string& path : Listed(c.Class)) answered.insert(ProductId(path).value_or(0));
  EXPECT_EQ(answered, c.ProductIds);
}

TEST(DeviceKinds, EveryKindIsFoundByItsClassAtStartUnpluggedAndPluggedAgain) {
  TWinBusHarness bus;
  ASSERT_TRUE(bus.Valid()) << "the test bus is not installed, error " << bus.Error();
  sim::TMachine machine;
  TSimBridge bridge(bus, machine);
  std::vector<TClassWatch> classes;
  for (const TKindCase& kind : AllKinds()) {
    auto model = sim::CreateDeviceModel(kind.State);
    TGUID cls = model->InterfaceClass();
    auto c = std::find_if(classes.begin(), classes.end(), [&](auto& w) { return w.Class == cls; });
    if (c == classes.end()) {
      classes.push_back({cls, {}, {}, std::make_unique<TInterfaceWatch>(WindowsGuid(cls))});
      c = classes.end() - 1;
    }
    c->ProductIds.insert(static_cast<uint16_t>(model->DeviceDescriptor()[10] | model->DeviceDescriptor()[11] << 8));
    c->Devices.push_back(machine.Plug(std::move(model)));
  }
  for (TClassWatch& c : classes) ExpectListed(c, c.Devices.size());
  for (TClassWatch& c : classes)
    for (auto& device : c.Devices) device->Unplug();
  for (TClassWatch& c : classes) {
    ASSERT_GE(c.Watch->WaitFor(2 * c.Devices.size()).size(), 2 * c.Devices.size()) << "removals missing";
    EXPECT_TRUE(Listed(c.Class).empty());
  }
  for (TClassWatch& c : classes)
    for (auto& device : c.Devices) device->Replug();
  for (TClassWatch& c : classes) ExpectListed(c, 3 * c.Devices.size());
  for (TClassWatch& c : classes) {
    for (auto& device : c.Devices) device->Unplug();
    c.Watch->WaitFor(4 * c.Devices.size());
  }
}

}  // namespace
}  // namespace tirlo::test
