// Wireless sensors on the simulator, heard by the running updater: sensors
// of several models looking at the network's targets are recognised, their
// points arrive in order where they aim, and a serial-number command
// reaches a WQ-03 through the symbols shown on its target.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "e2e/support/updater_fixture.h"
#include "network/custom_485_target.h"
#include "network/tirlo_wireless.h"
#include "network/wq03_sensor.h"
#include "sim/models/network_controller_model.h"

namespace tirlo::test {
namespace {

struct TRecorded {
  std::vector<TQueuedPoint_V1> Points;
};

class WirelessSensorsE2E : public UpdaterFixture {
 protected:
  // Wireless targets running the image's firmware at 1 and 3.
  sim::TDeviceState Network(std::deque<sim::TWirelessSensorState> sensors) const {
    sim::TDeviceState state = sim::NetworkControllerState(0x0E, 3, 6);
    for (uint8_t index : {1, 3}) {
      sim::TNetworkTargetState target = sim::NetworkTargetState(12, 5, 13);
      target.SerialNum.b[7] = static_cast<uint8_t>(0x30 + index);
      state.Targets[index] = target;
    }
    state.Sensors = std::move(sensors);
    return state;
  }
  sim::TNetworkControllerModel* Model() const {
    return fDev && fDev->Present() ? dynamic_cast<sim::TNetworkControllerModel*>(fDev->Model()) : nullptr;
  }
  TCustomWirelessSensor* Heard(uint8_t model, uint16_t serial) const {
    TTirloWireless* c = fForm->NetworkController();
    for (int i = 0; c && i < c->SensorCount(); ++i)
      if (c->Sensors(i)->HardwareId() == model && c->Sensors(i)->Serial() == serial) return c->Sensors(i);
    return nullptr;
  }
  void Record(TCustomWirelessSensor& s) {
    s.SetOnNewPoint([this](TCustomWirelessSensor& sender, const TQueuedPoint_V1* p) {
      fPoints[sender.HardwareId()].push_back(*p);
    });
  }

  std::shared_ptr<sim::TSimDevice> fDev;
  std::map<uint8_t, std::vector<TQueuedPoint_V1>> fPoints;
};

TEST_F(WirelessSensorsE2E, SensorsAreHeardTheirPointsArriveInOrderAndACommandIsCarriedOut) {
  sim::TWirelessSensorState wq03 = sim::WirelessSensorState(sim::kWQ03, 1234, 1);
  wq03.Path = {{10, -5}};
  sim::TWirelessSensorState m01 = sim::WirelessSensorState(sim::kWQM01, 77, 3);
  m01.Path = {{-20, 15}};
  m01.Inverted = true;
  sim::TWirelessSensorState m02v3 = sim::WirelessSensorState(sim::kWQM02V3, 555, 3);
  m02v3.Path = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  m02v3.CrystalFailure = true;
  ASSERT_TRUE(Start());
  fDev = Plug(Network({wq03, m01, m02v3}));
  ASSERT_TRUE(PumpUntil([&] { return Heard(2, 1234) && Heard(0, 77) && Heard(8, 555); }));
  TTirloWireless& controller = *fForm->NetworkController();
  EXPECT_EQ(controller.SensorCount(), 3);
  for (int i = 0; i < controller.SensorCount(); ++i) Record(*controller.Sensors(i));
  ASSERT_TRUE(PumpUntil([&] { return fPoints[0].size() >= 40 && fPoints[2].size() >= 80 && fPoints[8].size() >= 80; }));

  EXPECT_EQ(Heard(2, 1234)->Target(), controller.Targets(1));
  EXPECT_EQ(Heard(0, 77)->Target(), controller.Targets(3));
  EXPECT_TRUE(Heard(8, 555)->XTFailed());
  EXPECT_GT(Heard(2, 1234)->Battery(), 3.9f);
  for (auto& [model, points] : fPoints) {
    for (size_t i = 1; i < points.size(); ++i) {
      EXPECT_LE(points[i - 1].dwTick, points[i].dwTick + (model == 0 ? 0 : 10)) << int(model);
      uint32_t step = model == 0 || i % 2 == 0 ? 1 : 0;  // the WQ-03 family sends two points per packet
      EXPECT_EQ(points[i].dwCounter, (points[i - 1].dwCounter + step) % 128) << int(model) << " " << i;
    }
  }
  // Where each sensor aims, once the filters have settled.
  const TQueuedPoint_V1& a = fPoints[2].back();
  EXPECT_NEAR(a.xmm, 10, 0.05);
  EXPECT_NEAR(a.ymm, -5, 0.05);
  EXPECT_NEAR(a.angle, 0, 1e-9);
  const TQueuedPoint_V1& b = fPoints[0].back();
  EXPECT_NEAR(b.xmm, -20, 0.05);
  EXPECT_NEAR(b.ymm, 15, 0.05);
  EXPECT_NEAR(b.angle, 0, 1e-6);
  EXPECT_NEAR(b.scale, 190.0 / 400, 1e-6);
  // The path's points in turn, unfiltered (the sensor sends whole units).
  const std::vector<TQueuedPoint_V1>& c = fPoints[8];
  for (size_t i = c.size() - 8; i < c.size(); ++i) {
    double next = std::fmod(std::round(c[i - 1].x[0] / 10) * 10 + 10, 40);
    EXPECT_NEAR(c[i].x[0], next, 0.05) << i;
    EXPECT_NEAR(c[i].y[0], 0, 0.05);
  }

  auto* sensor = dynamic_cast<TWQ03Sensor*>(Heard(2, 1234));
  ASSERT_NE(sensor, nullptr);
  int success = 0, cancel = 0;
  sensor->SetOnCommandSuccess([&](TCustomWirelessSensor&) { ++success; });
  sensor->SetOnCommandCancel([&](TCustomWirelessSensor&) { ++cancel; });
  ASSERT_TRUE(sensor->SetSerialNumber(4321));
  ASSERT_TRUE(PumpUntil([&] { return success + cancel > 0; }, 10000));
  EXPECT_EQ(success, 1);
  EXPECT_EQ(cancel, 0);
  const sim::TWirelessSensorState& simulated = Model()->Sensors()[0];
  EXPECT_EQ(simulated.Serial, 4321);
  ASSERT_EQ(simulated.Commands.size(), 1u);
  EXPECT_EQ(simulated.Commands[0].Code, TWQ03Sensor::kCommandSerialNumber);
  EXPECT_TRUE(simulated.Commands[0].CarriedOut);
  EXPECT_TRUE(sensor->Command().empty());
  // The sensor sends under its new serial number: a new object hears it.
  EXPECT_TRUE(PumpUntil([&] { return Heard(2, 4321) != nullptr; }));
}

}  // namespace
}  // namespace tirlo::test
