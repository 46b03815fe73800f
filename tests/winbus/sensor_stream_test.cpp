// The optical sensor's data stream on the test bus under Wine, on each
// transport: the device class's read thread with the vendor driver's
// overlapped reads, or its pipe readers with WinUSB's; two sensors at once,
// one of them unplugged while its read waits.
#include <gtest/gtest.h>

#include <chrono>

#include "devices/tirlo_sensor_usb_device.h"
#include "platform/message_loop.h"
#include "platform/platform.h"
#include "sim/models/device_state.h"
#include "sim/models/optical_sensor_model.h"
#include "usb/device_interface.h"
// The simulator's headers before windows.h, whose macros rename its calls.
#include "winbus/support/sim_bridge.h"

namespace tirlo::test {
namespace {

// Pumps the thread's messages (the read thread hands its blocks over
// through them) until `done`, for at most a minute.
bool PumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(20);
  }
  return true;
}

std::vector<std::string> SensorPaths() {
  TUsbDeviceEnumerator enumerator(sim::kSensorInterfaceClass);
  enumerator.EnumDevices();
  std::vector<std::string> paths;
  for (size_t i = 0; i < enumerator.Count(); ++i) paths.push_back(enumerator.DeviceInfo(i).Path());
  return paths;
}

// The model sends frames on the machine's own thread, as a device would.
void SendFrames(sim::TSimDevice& dev, int count) {
  auto* model = dynamic_cast<sim::TOpticalSensorModel*>(dev.Model());
  ASSERT_NE(model, nullptr);
  dev.Port().After(0, [model, count] { model->SendFrames(count); });
}

class SensorStream : public testing::TestWithParam<sim::TBinding> {};

TEST_P(SensorStream, FramesOfTwoSensorsBecomeEachOnesPointsAndAnUnpluggedOneStops) {
  TWinBusHarness bus;
  ASSERT_TRUE(bus.Valid()) << "the test bus is not installed, error " << bus.Error();
  sim::TMachine machine;
  TSimBridge bridge(bus, machine);
  sim::TDeviceState newer = sim::SensorState(5, 11), older = sim::SensorState(3, 10);
  sim::TPlugOptions options;
  options.Binding = GetParam();
  auto newerDev = machine.Plug(sim::CreateDeviceModel(newer), options);
  auto olderDev = machine.Plug(sim::CreateDeviceModel(older), options);
  ASSERT_TRUE(PumpUntil([] { return SensorPaths().size() == 2; }));

  std::vector<std::unique_ptr<TTirloSensorUsbDevice>> sensors;
  for (const std::string& path : SensorPaths()) {
    sensors.push_back(std::make_unique<TTirloSensorUsbDevice>(path));
    ASSERT_TRUE(sensors.back()->Open()) << path;
    ASSERT_TRUE(sensors.back()->Start());
  }
  if (sensors[0]->SerialNum() != newer.SerialNum) std::swap(sensors[0], sensors[1]);
  TTirloSensorUsbDevice& a = *sensors[0];
  TTirloSensorUsbDevice& b = *sensors[1];
  ASSERT_EQ(b.SerialNum(), older.SerialNum);

  SendFrames(*newerDev, 3);
  SendFrames(*olderDev, 4);
  ASSERT_TRUE(PumpUntil([&] { return a.PacketCounter() == 3 && b.PacketCounter() == 4; }))
      << a.PacketCounter() << " and " << b.PacketCounter() << " frames";
  for (TTirloSensorUsbDevice* s : {&a, &b}) {
    auto points = s->GetPoints();
    ASSERT_FALSE(points.empty());
    EXPECT_TRUE(points.back().valid);
    EXPECT_NEAR(points.back().amp[1], 1000, 5);
  }

  // The unplugged sensor's waiting read fails; the other one reads on.
  newerDev->Unplug();
  SendFrames(*olderDev, 2);
  ASSERT_TRUE(PumpUntil([&] { return b.PacketCounter() == 6; }));
  EXPECT_EQ(a.PacketCounter(), 3u);
  a.Close();
  b.Close();
}

INSTANTIATE_TEST_SUITE_P(Transports, SensorStream,
                         testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                         [](const testing::TestParamInfo<sim::TBinding>& info) {
                           return std::string(info.param == sim::TBinding::WinUsb ? "WinUsb" : "VendorDriver");
                         });

}  // namespace
}  // namespace tirlo::test
