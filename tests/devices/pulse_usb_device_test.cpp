/*
 * Checks the pulse sensor class in two ways. The first tests work on bare objects that are never
 * opened, with the measuring state, heart beat ticks or hardware version put in by hand, so level
 * control, rate calculation and texts are tested as plain arithmetic. The later ones open the
 * class on a simulated device, let the model send samples or beats, and pump events until the
 * handlers have run. One group repeats over both transports, and the last uses the vendor driver
 * to check locking, the signal level and the device key.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/tirlo_pulse_usb_device.h"
#include "sim/models/pulse_model.h"

namespace tirlo {
namespace {

using sim::TBinding;

// Reaches the measuring state that the sample path builds up.
class TPulseProbe : public TTirloPulseUsbDevice {
 public:
  TPulseProbe() : TTirloPulseUsbDevice("") {}
  // Puts the level, the desired LED value and the measured LED value straight into the inherited
  // fields that AdjustLedLevel works from, so a case needs no samples before it.
  void Set(int32_t level, int32_t desired, double ledValue) {
    fLevel = level;
    fDesiredLedLevel = desired;
    fLedValue = ledValue;
  }
};

// The wanted level is level * desired / measured, rounded: 100 * 1000 / 500 = 200. The step limit
// of 3 then applies to the current level, and the range 1 to 2047 comes last, as the second case
// shows with 2046 + 3 = 2049 cut to 2047. A measured value of 0 cannot be a divisor, so that case
// has its own rule.
TEST(PulseLedAdjustment, StepIsLimitedAndLevelStaysInRange) {
  struct Case {
    int32_t L, D;
    double V;
    int32_t expected;
  } cases[] = {
      {100, 1000, 500, 103},    // round(200), at most +3
      {2046, 1000, 900, 2047},  // round(2273.3) -> 2049 -> 2047
      {100, 1000, 0, 101},      // no light yet: one up
      {2, 1000, 1500, 3},       // too bright at the bottom: one up
      {100, 1000, 2000, 97},    // round(50), at most -3
      {1, 1000, 5000, 2},       // too bright at the bottom: one up
      {3, 1000, 100000, 1},     // round(0.03) = 0 -> never below 1
      {100, 1000, 1000, 100},   // on target: unchanged
  };
  for (const Case& c : cases) {
    TPulseProbe pulse;
    pulse.Set(c.L, c.D, c.V);
    pulse.AdjustLedLevel();
    EXPECT_EQ(pulse.CurrentSignalLevel(), c.expected) << c.L << " " << c.D << " " << c.V;
  }
}

// The rate is 60000 divided by the mean of the last three intervals in milliseconds. In the third
// case the intervals are 800, 1000 and 1500, their mean is 1100 and the rate 54.545; the largest
// deviation, 400, is below half the mean, 550. In the last case 2700 lies 1600 away from the same
// mean, so the rate stays 0.
TEST(PulseHeartRate, AcceptsOnlySteadyIntervals) {
  struct Case {
    uint32_t ticks[4];
    float rate;  // after the fourth beat; -1: unchanged (0)
  } cases[] = {
      {{5000, 6000, 7000, 8000}, 60.0f},
      {{1000, 1100, 2100, 3100}, 0.0f},        // 100 ms is too short
      {{10000, 10800, 11800, 13300}, 54.545456f},
      {{10000, 10300, 13000, 13300}, 0.0f},    // differs from the mean by more than half
  };
  for (const Case& c : cases) {
    TPulseProbe pulse;
    pulse.SetAutoAdjust(false);
    // Three beats give only two intervals, so the rate has to stay 0 until the fourth beat
    // arrives.
    for (int i = 0; i < 3; ++i) {
      pulse.RegisterHeartBeat(c.ticks[i]);
      EXPECT_EQ(pulse.HeartRate(), 0.0f);
    }
    pulse.RegisterHeartBeat(c.ticks[3]);
    EXPECT_NEAR(pulse.HeartRate(), c.rate, 1e-3) << c.ticks[0];
  }
  // Tick differences wrap like 32-bit unsigned values.
  TPulseProbe wrapped;
  wrapped.SetAutoAdjust(false);
  for (uint32_t t : {0xFFFFF000u, 0xFFFFF000u + 1000, 0xFFFFF000u + 2000, 0xFFFFF000u + 3000})
    wrapped.RegisterHeartBeat(t);
  EXPECT_NEAR(wrapped.HeartRate(), 60.0f, 1e-3);
}

TEST(PulseTexts, ByHardwareVersion) {
  struct Case {
    uint16_t hw;
    const char *description, *type, *developer;
  } cases[] = {{2, "TIRLO USB pulse sensor", "HM-00", "PULSE-147"},
               {3, "TIRLO USB Pulse sensor (Polar uncoded)", "HM 01", "PULSE-POLAR-235"},
               {4, "unknown", "unknown", "PULSE-??"}};
  // The hardware version is set by hand because no device is opened here. A version without texts
  // of its own has to give the placeholders, while the need to recover options after an update
  // holds for it as well.
  for (const Case& c : cases) {
    TPulseProbe pulse;
    pulse.SetVersionHW(c.hw);
    EXPECT_EQ(pulse.ModelDescription(), c.description);
    EXPECT_EQ(pulse.ModelType(), c.type);
    EXPECT_EQ(pulse.DeveloperName(), c.developer);
    EXPECT_TRUE(pulse.NeedToRecoverOptionsAfterUpdate());
  }
}

// The test parameter picks the transport under which the simulated device is plugged in. OpenPulse
// has to run before Model, because Model dereferences fDevice and the result of the cast without a
// check.
class PulseTest : public test::TSimFixture, public ::testing::WithParamInterface<TBinding> {
 protected:
  std::unique_ptr<TTirloPulseUsbDevice> OpenPulse(bool polar, uint16_t hw, uint16_t fw) {
    fDevice = Plug(sim::PulseState(polar, hw, fw), GetParam());
    auto pulse = std::make_unique<TTirloPulseUsbDevice>(fDevice->Path());
    // EXPECT is used because ASSERT returns from the function without a value, which does not
    // compile in a helper that returns a pointer.
    EXPECT_TRUE(pulse->Open());
    return pulse;
  }
  sim::TPulseModel& Model() { return *dynamic_cast<sim::TPulseModel*>(fDevice->Model()); }

  std::shared_ptr<sim::TSimDevice> fDevice;
};

TEST_P(PulseTest, ClipSamplesGivePulseValuesAndNoBeats) {
  auto pulse = OpenPulse(false, 2, 5);
  EXPECT_FALSE(pulse->Polar());
  std::vector<float> values;
  int beats = 0;
  pulse->SetOnPulseValue([&](TTirloPulseUsbDevice&, float v, bool hit) {
    values.push_back(v);
    EXPECT_FALSE(hit);
  });
  pulse->SetOnHeartBeat([&](TTirloPulseUsbDevice&) { ++beats; });
  ASSERT_TRUE(pulse->Start());
  // Raw 4095 stands for zero on both channels, so the pulse value and the LED value below both
  // come out as 0.
  Model().SendSample(4095, 4095);
  ASSERT_TRUE(PumpUntil([&] { return values.size() == 1; }));
  EXPECT_EQ(values[0], 0.0f);
  EXPECT_EQ(pulse->LedValue(), 0.0);
  // Dark LED: the drive level goes up through the driver.
  for (int i = 0; i < 3; ++i) Model().SendSample(4095, 2000);
  ASSERT_TRUE(PumpUntil([&] { return values.size() == 4; }));
  // The condition is constant and gives 2047, the top of the range: the dark samples must not push
  // the level beyond it.
  EXPECT_EQ(pulse->CurrentSignalLevel(), 2049 > 2047 ? 2047 : 2049);
  EXPECT_EQ(beats, 0);
  EXPECT_EQ(pulse->HeartRate(), 0.0f);
}

TEST_P(PulseTest, PolarBeatsRaiseOnHeartBeat) {
  auto pulse = OpenPulse(true, 3, 5);
  EXPECT_TRUE(pulse->Polar());
  int beats = 0, values = 0;
  pulse->SetOnHeartBeat([&](TTirloPulseUsbDevice&) { ++beats; });
  pulse->SetOnPulseValue([&](TTirloPulseUsbDevice&, float, bool) { ++values; });
  ASSERT_TRUE(pulse->Start());
  for (uint32_t t : {5000u, 6000u, 7000u, 8000u}) {
    // The clock is moved before each beat because the intervals are taken from the simulated tick
    // count. Sending the four beats first and pumping once would give them all the same tick.
    fEnvironment.SetTickCount(t);
    Model().SendBeat();
    // The count is read after SendBeat, so this relies on the handler running only inside
    // PumpUntil.
    int expected = beats + 1;
    ASSERT_TRUE(PumpUntil([&] { return beats == expected; }));
  }
  // The Polar variant reports beats alone; no pulse value may be raised for them.
  EXPECT_EQ(values, 0);
  EXPECT_NEAR(pulse->HeartRate(), 60.0f, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, PulseTest,
                         ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) { return info.param == TBinding::WinUsb ? "WinUsb" : "Driver"; });

class PulseDriverTest : public test::TSimFixture {};

TEST_F(PulseDriverTest, LockAndSignalLevelGoThroughTheDriver) {
  auto dev = Plug(sim::PulseState(false, 2, 5));
  dev->SetDriverVersion(0x0203);
  TTirloPulseUsbDevice pulse(dev->Path());
  ASSERT_TRUE(pulse.Open());
  auto& model = *dynamic_cast<sim::TPulseModel*>(dev->Model());
  TDeviceKey key;
  key.SetQ(0x0102030405060708ull);
  // The request count shows that Lock refuses on the host side: with this driver version nothing
  // may reach the device.
  uint32_t before = dev->RequestCount();
  EXPECT_FALSE(pulse.Lock(key));  // driver too old for the keyed lock
  EXPECT_EQ(dev->RequestCount(), before);

  EXPECT_TRUE(pulse.SetSignalLevel(1000));
  // The level goes out inverted, 4095 - 1000 = 3095, while CurrentSignalLevel keeps the value the
  // caller gave.
  EXPECT_EQ(model.SignalWord(), 3095);
  EXPECT_EQ(pulse.CurrentSignalLevel(), 1000);

  TDeviceKey read;
  ASSERT_TRUE(pulse.GetDeviceKey(read));
  EXPECT_EQ(read, model.State().DeviceKey);
  EXPECT_TRUE(pulse.Unlock(read));
  EXPECT_FALSE(pulse.Locked());
}

TEST_F(PulseDriverTest, KeyedLockFromDriver0x204AndOlderLockBelowFirmware5) {
  auto dev = Plug(sim::PulseState(false, 2, 5));
  dev->SetDriverVersion(0x0204);
  TTirloPulseUsbDevice pulse(dev->Path());
  ASSERT_TRUE(pulse.Open());
  TDeviceKey key;
  // The only change from the refused lock in the test above is the driver version, 0x0204 instead
  // of 0x0203.
  EXPECT_TRUE(pulse.Lock(key));
  EXPECT_TRUE(pulse.Locked());

  auto old = Plug(sim::PulseState(false, 2, 4));
  TTirloPulseUsbDevice older(old->Path());
  ASSERT_TRUE(older.Open());
  EXPECT_TRUE(older.Lock(key));
  // The model's own state is checked too, so a lock that only set the flag on the host would not
  // pass.
  EXPECT_TRUE(dynamic_cast<sim::TPulseModel*>(old->Model())->State().Locked);

  // A failed device-key read leaves zeros.
  old->AddFault({sim::TFault::TKind::Fail, 0x95});
  TDeviceKey zeroed;
  EXPECT_FALSE(older.GetDeviceKey(zeroed));
  EXPECT_EQ(zeroed.q(), 0u);
}

}  // namespace
}  // namespace tirlo
