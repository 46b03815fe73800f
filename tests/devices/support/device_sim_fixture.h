#pragma once
// A simulated machine installed for one test, with helpers to plug a device
// model in, pump the main thread's messages and wait for re-enumerations.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "devices/tirlo_stub_usb_device.h"
#include "firmware/tirlo_usb_firmware.h"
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

  // Switches the application device at `dev` to its bootloader (through a
  // device object of class D) and opens the bootloader.
  template <typename D>
  std::unique_ptr<TTirloStubUSBDevice> EnterBootloader(sim::TSimDevice& dev);
  // Erase, synchronisation block, the image in 16-byte blocks (flipping a bit
  // of block `corruptBlock`), then validation; its result.
  bool WriteImage(TTirloStubUSBDevice& stub, const TTirloUsbFirmware& image, int corruptBlock = -1);
  // The whole update: bootloader, image, reconnect; true when the device is
  // back as its application.
  template <typename D>
  bool Update(sim::TSimDevice& dev, const TTirloUsbFirmware& image);

  sim::TMachine fMachine;
  sim::TSimEnvironment fEnvironment;
  TPlatformScope fScope{&fMachine, &fEnvironment};
};

template <typename D>
std::unique_ptr<TTirloStubUSBDevice> TSimFixture::EnterBootloader(sim::TSimDevice& dev) {
  {
    D device(dev.Path());
    EXPECT_TRUE(device.Open());
    EXPECT_TRUE(device.SwitchToStub());
  }
  auto stub = std::make_unique<TTirloStubUSBDevice>("");
  bool arrived = PumpUntil([&] {
    return dev.Present() && dev.Model() && dev.Model()->InterfaceClass() == sim::kStubInterfaceClass;
  });
  EXPECT_TRUE(arrived);
  if (!arrived) return stub;
  stub = std::make_unique<TTirloStubUSBDevice>(dev.Path());
  EXPECT_TRUE(stub->Open());
  return stub;
}

template <typename D>
bool TSimFixture::Update(sim::TSimDevice& dev, const TTirloUsbFirmware& image) {
  auto stub = EnterBootloader<D>(dev);
  if (!WriteImage(*stub, image) || !stub->ReconnectUsb()) return false;
  stub.reset();
  return PumpUntil([&] {
    return dev.Present() && dev.Model() && dev.Model()->InterfaceClass() != sim::kStubInterfaceClass;
  });
}

}  // namespace tirlo::test
