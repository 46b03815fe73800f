/*
 * Drives TTirloTriggerUsbDevice against a simulated trigger and checks its level samples, lock
 * requests, texts per hardware version and handling of a short packet. The parameterised tests run
 * once per transport: OpenTrigger plugs a simulated device and opens the driver on its path, then
 * the test acts on the model and reads back what the driver reported or sent. The last two tests
 * plug nothing in and call the driver object directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/tirlo_trigger_usb_device.h"
#include "sim/models/trigger_model.h"

namespace tirlo {
namespace {

using sim::TBinding;

class TriggerTest : public test::TSimFixture, public ::testing::WithParamInterface<TBinding> {
 protected:
  std::unique_ptr<TTirloTriggerUsbDevice> OpenTrigger(uint16_t hw, uint16_t fw) {
    sim::TDeviceState state = sim::TriggerState(hw, fw);
    // A second call replaces fDevice, so Model() and Received() speak for the device opened last;
    // finish the checks on one trigger before opening the next.
    fDevice = Plug(state, GetParam());
    auto trigger = std::make_unique<TTirloTriggerUsbDevice>(fDevice->Path());
    EXPECT_TRUE(trigger->Open());
    return trigger;
  }
  sim::TTriggerModel& Model() { return *dynamic_cast<sim::TTriggerModel*>(fDevice->Model()); }

  std::shared_ptr<sim::TSimDevice> fDevice;
};

TEST_P(TriggerTest, SamplesGiveLevelAndValidBit) {
  auto trigger = OpenTrigger(4, 5);
  std::vector<float> levels;
  trigger->SetOnTrigger([&](TTirloTriggerUsbDevice&, float v) { levels.push_back(v); });
  trigger->SetUseFilter(false);
  ASSERT_TRUE(trigger->Start());
  EXPECT_TRUE(trigger->Started());
  // 0x1234 is 4660 in decimal. With the filter off the level passes through unchanged, and a
  // cleared valid bit changes Valid() but does not hold back the callback.
  Model().SendLevel(0x1234, true);
  ASSERT_TRUE(PumpUntil([&] { return levels.size() == 1; }));
  EXPECT_EQ(levels[0], 4660.0f);
  EXPECT_TRUE(trigger->Valid());
  Model().SendLevel(0x1234, false);
  ASSERT_TRUE(PumpUntil([&] { return levels.size() == 2; }));
  EXPECT_EQ(levels[1], 4660.0f);
  EXPECT_FALSE(trigger->Valid());

  // Filtered: the filter starts at the first level, then smooths a step.
  trigger->SetUseFilter(true);
  Model().SendLevel(1000);
  Model().SendLevel(0);
  ASSERT_TRUE(PumpUntil([&] { return levels.size() == 4; }));
  // Exactly 1000 although the level before was 4660: samples taken with the filter off must not
  // seed it.
  EXPECT_EQ(levels[2], 1000.0f);
  EXPECT_GT(levels[3], 0.0f);
  EXPECT_LT(levels[3], 1000.0f);
  EXPECT_EQ(trigger->Level(), levels.back());
  ASSERT_TRUE(trigger->Stop());
  EXPECT_FALSE(trigger->Started());
}

TEST_P(TriggerTest, LockSendsTheKeyFromFirmware4) {
  TDeviceKey key;
  key.SetQ(0x0102030405060708ull);
  // Both triggers have hardware 3, so firmware 3 or 4 alone decides between request 0x87 without
  // data and 0x8C with 8 bytes.
  auto older = OpenTrigger(3, 3);
  ASSERT_TRUE(older->Lock(key));
  EXPECT_EQ(fDevice->Received().back().Setup.Request, 0x87);
  EXPECT_TRUE(fDevice->Received().back().Data.empty());
  EXPECT_TRUE(older->Locked());
  // Only the device's own key opens it again.
  EXPECT_FALSE(older->Unlock(key));
  EXPECT_TRUE(older->Unlock(Model().State().DeviceKey));
  EXPECT_FALSE(older->Locked());

  auto newer = OpenTrigger(3, 4);
  ASSERT_TRUE(newer->Lock(key));
  EXPECT_EQ(fDevice->Received().back().Setup.Request, 0x8C);
  EXPECT_EQ(fDevice->Received().back().Data.size(), 8u);
  bool locked = false;
  ASSERT_TRUE(newer->GetLocked(locked));
  EXPECT_TRUE(locked);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TriggerTest,
                         ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) { return info.param == TBinding::WinUsb ? "WinUsb" : "Driver"; });

TEST(TriggerTexts, ByHardwareVersion) {
  // The transceiver changes between hardware 3 and 4; 0 and 7 have no known developer number but
  // still get a transceiver.
  struct Case {
    uint16_t hw;
    const char* developer;
    TTirloUsbTransceiver transceiver;
  } cases[] = {{0, "HKD-??", TTirloUsbTransceiver::TIRLO_USB_D12},
               {2, "HKD-01-147", TTirloUsbTransceiver::TIRLO_USB_D12},
               {3, "HKD-01-235", TTirloUsbTransceiver::TIRLO_USB_D12},
               {4, "HKD-01-5508", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX},
               {7, "HKD-??", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX}};
  for (const Case& c : cases) {
    TTirloTriggerUsbDevice trigger("");
    trigger.SetVersionHW(c.hw);
    EXPECT_EQ(trigger.DeveloperName(), c.developer);
    EXPECT_EQ(trigger.UsbTransceiver(), c.transceiver);
    EXPECT_EQ(trigger.ModelType(), "HKD 01");
    EXPECT_FALSE(trigger.NeedToRecoverOptionsAfterUpdate());
  }
}

TEST(TriggerEvents, ShortPacketIsIgnored) {
  TTirloTriggerUsbDevice trigger("");
  int calls = 0;
  trigger.SetOnTrigger([&](TTirloTriggerUsbDevice&, float) { ++calls; });
  // A level such as 0x1234 takes two bytes, so a single byte must neither reach the callback nor
  // move the level from zero.
  uint8_t one = 0x34;
  trigger.DoEvent(&one, 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(trigger.Level(), 0.0f);
}

}  // namespace
}  // namespace tirlo
