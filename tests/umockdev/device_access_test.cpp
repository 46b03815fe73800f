// Devices the updater cannot use: no access to the device node (no udev
// rule), or another program holding the interface.
#include <gtest/gtest.h>

#include "platform/win_error.h"
#include "umockdev/support/no_dac_override.h"
#include "umockdev/support/real_backend_fixture.h"

namespace tirlo::test {
namespace {

using DeviceAccessTest = RealBackendFixture;

TEST_F(DeviceAccessTest, DeniedAccessNamesTheUdevRuleToInstall) {
  TNoDacOverride asUser;
  ASSERT_TRUE(Start());
  auto dev = Plug(sim::SensorState(3, 0x0009), {.NoAccess = true});
  ASSERT_TRUE(WaitLogged("Cannot open USB device!"));
  EXPECT_EQ(fView.Lines.back(), "Access to the device was denied. Install the udev rule " +
                                    TAppSettings{}.UsbAccessRule + " and replug device.");
  ASSERT_EQ(fView.Outcomes.size(), 1u);
  EXPECT_EQ(fView.Outcomes[0].SeamError, kErrorAccessDenied);
  EXPECT_EQ(dev->RequestCount(), 0u);
}

TEST_F(DeviceAccessTest, DeviceHeldByAnotherProgramIsReportedAndNotRead) {
  ASSERT_TRUE(Start());
  auto dev = Plug(sim::SensorState(3, 0x0009), {.HeldElsewhere = true});
  ASSERT_TRUE(WaitLogged("Cannot open USB device!"));
  EXPECT_EQ(fView.Lines.back(), "The device is in use by another program. Close that program and replug device.");
  ASSERT_EQ(fView.Outcomes.size(), 1u);
  EXPECT_EQ(fView.Outcomes[0].SeamError, kErrorBusy);
  EXPECT_EQ(dev->RequestCount(), 0u);
  EXPECT_EQ(dev->PipeTransferCount(), 0u);  // no reader started

  // Let go by the other program and plugged in again, it is offered.
  dev->SetHeldElsewhere(false);
  dev->Unplug();
  dev->Replug();
  EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
}

}  // namespace
}  // namespace tirlo::test
