/*
 * Checks what the trigger and sensor classes share when they talk to a simulated USB device:
 * reading the identity during Open, falling back when an answer is missing or short, and holding
 * back requests that a version does not support. A test plugs in a device with a prepared state,
 * opens it by path, then compares both the values read and the requests the device received. The
 * parameterised part runs over both driver bindings, which must behave alike.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "devices/tirlo_trigger_usb_device.h"
#include "sim/models/trigger_model.h"

namespace tirlo {
namespace {

using sim::TBinding;
using sim::TFault;

// Reduces the device's log to request codes in order of arrival, which is what the tests compare.
std::vector<uint8_t> Requests(const sim::TSimDevice& dev) {
  std::vector<uint8_t> out;
  for (const auto& r : dev.Received()) out.push_back(r.Setup.Request);
  return out;
}

class CommonDeviceTest : public test::TSimFixture, public ::testing::WithParamInterface<TBinding> {};

TEST_P(CommonDeviceTest, OpenReadsTheIdentity) {
  sim::TDeviceState state = sim::TriggerState(3, 5);
  // The state is set before Plug, so Open meets a locked device from its first request.
  state.Locked = true;
  auto dev = Plug(state, GetParam());
  TTirloTriggerUsbDevice trigger(dev->Path());
  ASSERT_TRUE(trigger.Open());
  EXPECT_EQ(trigger.IsWinUsb(), GetParam() == TBinding::WinUsb);
  EXPECT_TRUE(trigger.DeviceDescriptorValid());
  EXPECT_EQ(trigger.DeviceDescriptor().idProduct, 5);
  EXPECT_TRUE(trigger.SerialNumValid());
  EXPECT_EQ(trigger.SerialNum(), state.SerialNum);
  EXPECT_EQ(trigger.VersionHW(), 3);
  EXPECT_EQ(trigger.VersionFW(), 5);
  EXPECT_TRUE(trigger.Locked());
  EXPECT_EQ(trigger.ProtocolVersionMajor(), 1);
  EXPECT_EQ(trigger.ProtocolVersionMinor(), 2);
  // Open sends exactly these four requests in this order; adding, dropping or moving one breaks
  // the check.
  EXPECT_EQ(Requests(*dev), (std::vector<uint8_t>{0x8B, 0x85, 0x86, 0x45}));
}

TEST_P(CommonDeviceTest, DeviceAnsweringNothingStillOpensWithFallbacks) {
  auto dev = Plug(sim::TriggerState(3, 5), GetParam());
  // The fault names no request code, so it applies to whatever Open asks.
  dev->AddFault({TFault::TKind::Fail, std::nullopt, 0, 0});
  TTirloTriggerUsbDevice trigger(dev->Path());
  // Set to unlocked first, so that the Locked() check below proves Open itself fell back to
  // locked.
  trigger.SetLocked(false);
  ASSERT_TRUE(trigger.Open());
  EXPECT_FALSE(trigger.SerialNumValid());
  EXPECT_TRUE(trigger.SerialNum().IsEmpty());
  // The fallback versions are 1 and 1, not 0, which is the hardware version a sensor shows when
  // Open was told not to ask.
  EXPECT_EQ(trigger.VersionHW(), 1);
  EXPECT_EQ(trigger.VersionFW(), 1);
  EXPECT_TRUE(trigger.Locked());
  EXPECT_EQ(trigger.ProtocolVersionMajor(), 0);
}

TEST_P(CommonDeviceTest, SensorVersionFailureFallsBackToHardware2Firmware1) {
  auto dev = Plug(sim::SensorState(3, 10), GetParam());
  // Request 0x90 carries the sensor's version. Its short answer must be dropped whole, so the real
  // 3 and 10 do not show up in part.
  dev->AddFault({TFault::TKind::Short, 0x90, 0, 1, 2});
  TTirloSensorUsbDevice sensor(dev->Path());
  ASSERT_TRUE(sensor.Open());
  EXPECT_EQ(sensor.VersionHW(), 2);
  EXPECT_EQ(sensor.VersionFW(), 1);
  // Firmware 1 has no lock-state request: taken as locked, nothing asked.
  EXPECT_TRUE(sensor.Locked());
  for (uint8_t r : Requests(*dev)) EXPECT_NE(r, 0x91);
}

TEST_P(CommonDeviceTest, GetInfoAfterOpenFalseSendsNothing) {
  auto dev = Plug(sim::SensorState(5, 11), GetParam());
  TTirloSensorUsbDevice sensor(dev->Path());
  sensor.SetGetInfoAfterOpen(false);
  ASSERT_TRUE(sensor.Open());
  EXPECT_EQ(dev->RequestCount(), 0u);
  // Zero here means not asked, which differs from the fallback used when asking failed.
  EXPECT_EQ(sensor.VersionHW(), 0);
  EXPECT_FALSE(sensor.SerialNumValid());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, CommonDeviceTest,
                         ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) { return info.param == TBinding::WinUsb ? "WinUsb" : "Driver"; });

class CommonRequestTest : public test::TSimFixture {};

TEST_F(CommonRequestTest, Usb30IssueNeedsD12AndAnOldBootloader) {
  // Only hardware 3 can have the issue. There a stub version of 2, the value 0xFFFF and one that
  // was never read count as old, while 3 does not. On hardware 4 the stub version makes no
  // difference.
  struct Case {
    uint16_t hw;
    std::optional<uint16_t> stubVersion;  // nothing: never read
    bool issue;
  } cases[] = {{3, 2, true}, {3, 0xFFFF, true}, {3, std::nullopt, true}, {3, 3, false},
               {4, 2, false}, {4, std::nullopt, false}};
  for (const Case& c : cases) {
    sim::TDeviceState state = sim::TriggerState(c.hw, 5);
    // The 0 is just a filler for the simulated device; in rows without a version it is never
    // requested, so the trigger does not learn it.
    state.StubVersion = c.stubVersion.value_or(0);
    auto dev = Plug(state);
    TTirloTriggerUsbDevice trigger(dev->Path());
    ASSERT_TRUE(trigger.Open());
    if (c.stubVersion) {
      ASSERT_TRUE(trigger.GetStubVersion());
    }
    EXPECT_EQ(trigger.HasUsb30CompatibilityIssue(), c.issue)
        << "hw " << c.hw << " stub " << c.stubVersion.value_or(0);
  }
}

TEST_F(CommonRequestTest, StubVersionKeepsItsValueWhenTheRequestFails) {
  sim::TDeviceState state = sim::TriggerState(3, 5);
  state.StubVersion = 4;
  state.StubCodeVersion = 9;
  auto dev = Plug(state);
  TTirloTriggerUsbDevice trigger(dev->Path());
  ASSERT_TRUE(trigger.Open());
  TTirloStubVersion v;
  ASSERT_TRUE(trigger.GetStubVersion(&v));
  EXPECT_EQ(v.ActualStubVersion, 4);
  EXPECT_EQ(trigger.UpdateStubVersion(), 9);
  // From here the version request is answered short. The call must report failure and leave the 4
  // and 9 from the earlier success in place.
  dev->AddFault({TFault::TKind::Short, 0xFE, 0, 1, 3});
  EXPECT_FALSE(trigger.GetStubVersion());
  EXPECT_EQ(trigger.StubVersion(), 4);
  EXPECT_EQ(trigger.UpdateStubVersion(), 9);
}

TEST_F(CommonRequestTest, CheckStubInfoIsGatedByVersions) {
  struct Case {
    uint16_t hw, fw;
    // Hardware 5 needs firmware 11, whereas hardware 4 is already served at 10; hardware 3 with
    // firmware 9 is refused.
    bool sent;
  } cases[] = {{5, 10, false}, {5, 11, true}, {4, 10, true}, {3, 9, false}};
  for (const Case& c : cases) {
    auto dev = Plug(sim::SensorState(c.hw, c.fw));
    TTirloSensorUsbDevice sensor(dev->Path());
    ASSERT_TRUE(sensor.Open());
    // Counted after Open, which sends requests of its own, so the difference belongs to
    // CheckStubInfo alone. A refusal must send nothing.
    size_t before = dev->Received().size();
    EXPECT_EQ(sensor.CheckStubInfo(), c.sent);
    EXPECT_EQ(dev->Received().size(), before + (c.sent ? 1 : 0)) << c.hw << "/" << c.fw;
  }
}

}  // namespace
}  // namespace tirlo
