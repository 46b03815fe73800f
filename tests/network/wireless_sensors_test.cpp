// The controller's wireless sensors on the simulator: the sensor list
// (most recently heard first), which packets make a sensor, the target a
// sensor aims at, and commands shown on that target as symbols.
#include <gtest/gtest.h>

#include <typeinfo>

#include "network/support/network_fixture.h"
#include "network/support/sensor_packets.h"
#include "network/wireless_target.h"
#include "network/wq03_sensor.h"
#include "network/wq_m01_sensor.h"

namespace tirlo::test {
namespace {

class WirelessSensorsTest : public NetworkFixture {
 protected:
  // Wireless targets at 1 and 3, a blinker at 2.
  TTirloWireless& OpenNetwork() {
    TTirloWireless& c = Open(Network({{1, Target(12, 5, 13, 1)}, {2, Target(15, 1, 3, 2)}, {3, Target(12, 5, 13, 3)}}));
    PowerOn();
    c.SetOnNewSensor([this](TTirloWireless&, TCustomWirelessSensor& s) { fNew.push_back(s.ShortName()); });
    return c;
  }
  void Hear(uint8_t index, const std::vector<uint8_t>& sensorPacket) {
    fController->DataReceived(TargetData(index, sensorPacket));
  }
  // Short names of the list, front first.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (int i = 0; i < fController->SensorCount(); ++i) names.push_back(fController->Sensors(i)->ShortName());
    return names;
  }
  // The symbols shown on the target at `index` since the mark.
  std::vector<int> Shown(uint8_t index) const {
    std::vector<int> symbols;
    const TSymbolCodes& codes = TWQ03Sensor::Codes();
    for (const auto& cmd : Commands(index)) {
      if (cmd.size() != 3 || cmd[0] != TWirelessTarget::kCommandSetFrequencies) continue;
      for (size_t k = 0; k < codes.size(); ++k)
        if (codes[k].first == cmd[1] * 100 && codes[k].second == cmd[2] * 100) symbols.push_back(static_cast<int>(k));
    }
    return symbols;
  }

  std::vector<std::string> fNew;
};

std::vector<uint8_t> M01Data(uint16_t serial, size_t length = 22) {
  return SensorPacket(0, serial, false, std::vector<uint8_t>(length - 4, 0));
}

TEST_F(WirelessSensorsTest, SensorsAreMadeOncePerSensorAndListedMostRecentFirst) {
  TTirloWireless& c = OpenNetwork();
  Hear(1, M01Data(10));
  Hear(1, WQ03Data(2, 20, 1, 0, 0, 0, 0, 0));
  Hear(3, SensorPacket(8, 30, false, std::vector<uint8_t>(10, 0), true));
  EXPECT_EQ(List(), (std::vector<std::string>{"WQ-M02V3", "WQ-03", "WQ-M01"}));
  EXPECT_EQ(c.Sensors(0)->Serial(), 30);
  EXPECT_EQ(c.Sensors(0)->Target(), c.Targets(3));
  EXPECT_EQ(c.Sensors(2)->Target(), c.Targets(1));
  Hear(3, M01Data(10));  // the third takes it, moves to the front and aims at target 3
  EXPECT_EQ(List(), (std::vector<std::string>{"WQ-M01", "WQ-M02V3", "WQ-03"}));
  EXPECT_EQ(c.Sensors(0)->Target(), c.Targets(3));
  Hear(1, WQ03Data(2, 20, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(List(), (std::vector<std::string>{"WQ-03", "WQ-M01", "WQ-M02V3"}));
  EXPECT_EQ(fNew, (std::vector<std::string>{"WQ-M01", "WQ-03", "WQ-M02V3"}));
}

TEST_F(WirelessSensorsTest, PacketsThatMakeNoSensor) {
  TTirloWireless& c = OpenNetwork();
  struct Case {
    std::vector<uint8_t> packet;
    const char* line;
  };
  const Case cases[] = {
      {SensorPacket(1, 5, false, std::vector<uint8_t>(10, 0)), "BAD PACKET, unknown class"},
      {SensorPacket(9, 5, false, std::vector<uint8_t>(10, 0), true), "BAD PACKET, unknown class"},
      {SensorPacket(3, 5, true, std::vector<uint8_t>(11, 0)), nullptr},  // WQ-M02 low signal: no serial
      {M01Data(5, 21), nullptr},                                         // shorter than WQ-M01 data reads
      {SensorPacket(0, 5, true, {0}), nullptr},                          // a battery report without its value
      {SensorPacket(2, 5, false, std::vector<uint8_t>(9, 0)), nullptr},  // WQ-03 data without positions
      {{0x43, 0xFD, 0x2D}, nullptr},                                     // no serial
  };
  for (const Case& k : cases) {
    fLog.clear();
    Hear(1, k.packet);
    EXPECT_EQ(c.SensorCount(), 0);
    EXPECT_EQ(fLog, k.line ? std::vector<std::string>{k.line} : std::vector<std::string>{});
  }
  Hear(1, SensorPacket(3, 5, false, std::vector<uint8_t>(10, 0)));  // the same WQ-M02's data
  EXPECT_EQ(List(), std::vector<std::string>{"WQ-M02"});
  int points = 0;
  c.Sensors(0)->SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1*) { ++points; });
  Hear(1, SensorPacket(3, 5, false, std::vector<uint8_t>(9, 0)));  // known, but too short: ignored
  EXPECT_EQ(points, 0);
  Hear(1, SensorPacket(3, 5, false, std::vector<uint8_t>(10, 0)));
  EXPECT_EQ(points, 2);
}

TEST_F(WirelessSensorsTest, DestroyedSensorsLeaveTheList) {
  TTirloWireless& c = OpenNetwork();
  for (uint16_t serial : {1, 2, 3}) Hear(1, WQ03Data(2, serial, 1, 0, 0, 0, 0, 0));
  c.DestroySensor(*c.Sensors(1));
  ASSERT_EQ(c.SensorCount(), 2);
  EXPECT_EQ(c.Sensors(0)->Serial(), 3);
  EXPECT_EQ(c.Sensors(1)->Serial(), 1);
  c.DestroyWirelessSensors();
  EXPECT_EQ(c.SensorCount(), 0);
  Hear(1, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(c.SensorCount(), 1);
  c.DisableWirelessSensors();
  EXPECT_EQ(c.SensorCount(), 0);
  Hear(1, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(c.SensorCount(), 0);
  c.EnableWirelessSensors();
  Hear(1, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(c.SensorCount(), 1);
}

// The target leaves the bus: the sensor forgets it, shows nothing, and
// takes the new object when the target is back and the sensor heard.
TEST_F(WirelessSensorsTest, SensorForgetsItsTargetWhenTheTargetGoes) {
  TTirloWireless& c = OpenNetwork();
  Hear(1, WQ03Data(2, 7, 1, 0, 0, 0, 0, 0));
  auto* sensor = dynamic_cast<TWQ03Sensor*>(c.Sensors(0));
  ASSERT_NE(sensor, nullptr);
  TTirloTargetObject* seen = c.Targets(1);
  c.SetOnTargetDisconnect([&](TTirloWireless&, TCustom485Target&) { seen = sensor->Target(); });
  std::vector<uint8_t> status(18, 0);
  status[0] = 18;
  status[1] = 0x88;
  status[4] = 1;  // only index 3 occupied
  c.DataReceived(status);
  ASSERT_EQ(c.Targets(1), nullptr);
  EXPECT_EQ(seen, nullptr);
  c.SetOnTargetDisconnect(nullptr);
  EXPECT_EQ(sensor->Target(), nullptr);
  Mark();
  EXPECT_FALSE(sensor->SetSerialNumber(4321));
  EXPECT_TRUE(Commands(1).empty());
  Hear(1, WQ03Data(2, 7, 1, 0, 0, 0, 0, 0));  // no target there: nothing changes
  EXPECT_EQ(sensor->Target(), nullptr);
  status[2] = 1;
  c.DataReceived(status);
  ASSERT_TRUE(PumpUntil([&] { return c.Targets(1) != nullptr; }));
  Hear(1, WQ03Data(2, 7, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(sensor->Target(), c.Targets(1));
  EXPECT_EQ(c.SensorCount(), 1);
}

TEST_F(WirelessSensorsTest, CommandSymbolsAreShownAsTheSensorConfirmsThem) {
  TTirloWireless& c = OpenNetwork();
  Hear(1, WQ03Data(5, 40, 1, 0, 0, 0, 0, 0));
  auto* sensor = dynamic_cast<TWQ03Sensor*>(c.Sensors(0));
  ASSERT_NE(sensor, nullptr);
  int success = 0, cancel = 0;
  sensor->SetOnCommandSuccess([&](TCustomWirelessSensor&) { ++success; });
  sensor->SetOnCommandCancel([&](TCustomWirelessSensor&) { ++cancel; });
  Mark();
  ASSERT_TRUE(sensor->SetHigherVoltage());
  EXPECT_EQ(Commands(1).front(), (std::vector<uint8_t>{0x40, 12, 26}));  // symbol 16: 1200 and 2600 Hz
  for (uint8_t symbol : {16, 2, 15, 0, 33, 0, 54}) Hear(1, WQ03Answer(5, 40, 2, symbol));
  EXPECT_EQ(Shown(1), (std::vector<int>{16, 2, 15, 0, 33, 0, 54, 53}));
  EXPECT_TRUE(sensor->Command().empty());
  Hear(1, WQ03Answer(5, 40, 1, 54));
  EXPECT_EQ(success, 1);

  Mark();
  ASSERT_TRUE(sensor->SetSerialNumber(1234));
  Hear(1, WQ03Answer(5, 40, 2, 16));
  Hear(1, WQ03Answer(5, 40, 2, 2));  // 1 was shown
  EXPECT_EQ(Shown(1), (std::vector<int>{16, 1, 53}));
  EXPECT_EQ(Commands(1).back(), (std::vector<uint8_t>{0x40, 26, 30}));
  EXPECT_TRUE(sensor->Command().empty());
  EXPECT_EQ(sensor->CommandIndex(), 0);
  Hear(1, WQ03Answer(5, 40, 1, 53));
  EXPECT_EQ(cancel, 1);

  Mark();  // other answer types reset too; other result symbols do nothing
  ASSERT_TRUE(sensor->SetLowerVoltage());
  Hear(1, WQ03Answer(5, 40, 1, 7));
  Hear(1, WQ03Answer(5, 40, 9, 16));
  EXPECT_EQ(Shown(1), (std::vector<int>{16, 53}));
  EXPECT_EQ(success + cancel, 2);
}

TEST_F(WirelessSensorsTest, SensorsGoWithTheController) {
  TTirloWireless& c = OpenNetwork();
  Hear(1, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
  Hear(1, M01Data(2));
  EXPECT_EQ(c.SensorCount(), 2);
  fController.reset();  // no leak or use after free under the sanitizers
}

}  // namespace
}  // namespace tirlo::test
