// A whole sensor update through the libusb backend: offer, switch, the
// bootloader's re-enumeration, erase, blocks, validation, return, restore.
#include <gtest/gtest.h>

#include "umockdev/support/real_backend_fixture.h"

namespace tirlo::test {
namespace {

std::array<uint8_t, 20> SomeCalibration() {
  std::array<uint8_t, 20> c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x10 + 3 * i);
  return c;
}

sim::TDeviceState OldSensor() {
  sim::TDeviceState s = sim::SensorState(3, 0x0009);
  s.Calibration = SomeCalibration();
  return s;
}

using UpdateTest = RealBackendFixture;

// How long an update phase may take before the test gives up on it: a few
// seconds in a plain build, more than a minute under ThreadSanitizer on a
// busy machine. The waits end at the event, so this only bounds a hang.
constexpr uint32_t kUpdatePhaseMs = 300000;

TEST_F(UpdateTest, SensorUpdateEndsRunningTheNewFirmwareWithItsCalibration) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_EQ(fView.Lines[2], "Product id is: 0x0020");
  EXPECT_EQ(fView.Lines[4], "Firmware version 0x0009");
  TSerialNum serial = AppState(*dev)->SerialNum;
  uint8_t sensorAddress = dev->Address();

  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", kUpdatePhaseMs));
  EXPECT_TRUE(fView.Logged("Stub plugged in, serial number is " + serial.ToStr()));
  EXPECT_TRUE(fView.Logged("Flash successfully written."));
  EXPECT_TRUE(fView.Logged("Restoring device parameters..."));
  EXPECT_EQ(fView.ProgressPeak, 57088);
  // Into the bootloader and back: two re-enumerations, each at a new address.
  EXPECT_EQ(dev->Address(), sensorAddress + 2);

  sim::TDeviceState* state = AppState(*dev);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->VersionFW, 0x000A);
  EXPECT_EQ(state->Calibration, SomeCalibration());
  EXPECT_EQ(StepOf(serial), 0);
}

TEST_F(UpdateTest, UnplugDuringTheBlocksThenReplugRewritesWithoutAClick) {
  ASSERT_TRUE(Start());
  auto dev = Plug(OldSensor());
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  TSerialNum serial = AppState(*dev)->SerialNum;
  fView.OnProgress = [&](int position) {
    if (position == 16 * 100) dev->Unplug();
  };
  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged("Device disconnected.", kUpdatePhaseMs));
  EXPECT_FALSE(fView.Logged("Flash successfully written."));
  EXPECT_EQ(StepOf(serial), 3);
  fView.OnProgress = nullptr;

  fView.AllLines.clear();
  dev->Replug();  // the erased device comes up as its bootloader
  ASSERT_TRUE(WaitLogged("SUCCESS! Firmware updated.", kUpdatePhaseMs));
  EXPECT_TRUE(fView.Logged("Flash successfully written."));
  EXPECT_EQ(AppState(*dev)->VersionFW, 0x000A);
  EXPECT_EQ(AppState(*dev)->Calibration, SomeCalibration());
}

}  // namespace
}  // namespace tirlo::test
