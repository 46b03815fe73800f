// The optical sensor's measurement stream over its bulk IN pipe, read by the
// pipe readers through libusb; two sensors at once, one of them unplugged.
#include <gtest/gtest.h>

#include "devices/tirlo_sensor_usb_device.h"
#include "firmware/product_catalog.h"
#include "sim/models/optical_sensor_model.h"
#include "umockdev/support/real_backend_fixture.h"

namespace tirlo::test {
namespace {

using SensorStreamTest = RealBackendFixture;

std::vector<std::string> SensorPaths() {
  std::vector<std::string> paths;
  uint32_t error = 0;
  auto list = Devices().GetClassDevices(kSensorClass, error);
  std::string path;
  for (uint32_t i = 0; list && list->InterfacePath(i, path) == kErrorSuccess; ++i) paths.push_back(path);
  return paths;
}

void SendFrames(TUsbfsDevice& dev, int count) {
  dev.WithModel([count](sim::TDeviceModel& m) { dynamic_cast<sim::TOpticalSensorModel&>(m).SendFrames(count); });
}

TEST_F(SensorStreamTest, FramesOfTwoSensorsAtOnceBecomeEachOnesPoints) {
  // The newer generation sends 47-byte frames, the older one 93-byte frames
  // in two transfers.
  sim::TDeviceState newer = sim::SensorState(5, 11), older = sim::SensorState(3, 10);
  auto newerDev = Plug(newer);
  auto olderDev = Plug(older);
  std::vector<std::unique_ptr<TTirloSensorUsbDevice>> sensors;
  for (const std::string& path : SensorPaths()) {
    sensors.push_back(std::make_unique<TTirloSensorUsbDevice>(path));
    ASSERT_TRUE(sensors.back()->Open()) << path;
    ASSERT_TRUE(sensors.back()->Start());
  }
  ASSERT_EQ(sensors.size(), 2u);
  if (sensors[0]->SerialNum() != newer.SerialNum) std::swap(sensors[0], sensors[1]);
  TTirloSensorUsbDevice& a = *sensors[0];
  TTirloSensorUsbDevice& b = *sensors[1];
  ASSERT_EQ(b.SerialNum(), older.SerialNum);

  SendFrames(*newerDev, 3);
  SendFrames(*olderDev, 4);
  ASSERT_TRUE(PumpUntil([&] { return a.PacketCounter() == 3 && b.PacketCounter() == 4; }));
  for (TTirloSensorUsbDevice* s : {&a, &b}) {
    auto points = s->GetPoints();
    ASSERT_FALSE(points.empty());
    EXPECT_TRUE(points.back().valid);
    EXPECT_NEAR(points.back().amp[1], 1000, 5);
  }

  // The unplugged sensor's waiting reads fail; the other one reads on.
  newerDev->Unplug();
  SendFrames(*olderDev, 2);
  ASSERT_TRUE(PumpUntil([&] { return b.PacketCounter() == 6; }));
  EXPECT_EQ(a.PacketCounter(), 3u);
  a.Close();
  b.Close();
}

}  // namespace
}  // namespace tirlo::test
