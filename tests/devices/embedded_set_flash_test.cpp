// The product's own firmware set, flashed into simulated devices whose
// bootloaders hold the factory key material the set is enciphered with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/tirlo_pulse_usb_device.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "devices/tirlo_trigger_usb_device.h"
#include "firmware/gost_key_material.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo {
namespace {

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> ReadData(const char* name) {
  std::ifstream in(std::string(TIRLO_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EmbeddedSetFlashTest : public test::TSimFixture {
 protected:
  void SetUp() override {
    fSet.LoadFromFile(std::string(TIRLO_DATA_DIR) + "/fwcollection.tirlousbfwset");
  }
  // Gives the simulated bootloader the key and table it needs to decipher the image. The state is
  // taken by value, so the caller's copy stays without them.
  sim::TDeviceState Factory(sim::TDeviceState state) {
    state.FactoryKey = GOSTKeyFromBytes(ReadData("factory_key.bin"));
    state.FactoryTable = GOSTTableFromBytes(ReadData("factory_table.bin"));
    return state;
  }
  template <typename D>
  void UpdateTo(const sim::TDeviceState& state) {
    // The image is chosen by product and hardware version together, since one product can have a
    // different image for each hardware generation.
    const TTirloUsbFirmware* image = fSet.FindById(state.ProductId, state.VersionHW);
    // A failed ASSERT leaves only this helper; the test goes on with its next UpdateTo.
    ASSERT_NE(image, nullptr) << state.ProductId << "/" << state.VersionHW;
    auto dev = Plug(Factory(state));
    ASSERT_TRUE(Update<D>(*dev, *image));
    // Opened anew after the update, so the versions are read from the device as it now runs.
    // Firmware must match the image, and the hardware version must have survived the flashing.
    D device(dev->Path());
    ASSERT_TRUE(device.Open());
    EXPECT_EQ(device.VersionFW(), image->VersionFW());
    EXPECT_EQ(device.VersionHW(), state.VersionHW);
  }

  TTirloUsbFirmwareCollection fSet;
};

TEST_F(EmbeddedSetFlashTest, SensorsOfBothGenerations) {
  // Both start at firmware 1 and differ in hardware version, so they look up separate images.
  UpdateTo<TTirloSensorUsbDevice>(sim::SensorState(3, 1));
  UpdateTo<TTirloSensorUsbDevice>(sim::SensorState(5, 1));
}

TEST_F(EmbeddedSetFlashTest, TriggerAndPulse) {
  UpdateTo<TTirloTriggerUsbDevice>(sim::TriggerState(3, 1));
  UpdateTo<TTirloPulseUsbDevice>(sim::PulseState(false, 2, 1));
}

}  // namespace
}  // namespace tirlo
