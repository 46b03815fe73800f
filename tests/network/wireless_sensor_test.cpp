// The wireless sensor classes on their own: the model table, battery,
// packet recognition and the decoding of each model's packets.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <typeinfo>

#include "network/support/sensor_packets.h"
#include "network/wireless_sensor_class.h"
#include "network/wq03_sensor.h"
#include "network/wq_m01_sensor.h"

namespace tirlo::test {
namespace {

using std::numbers::pi;

// Opens the battery to the test.
template <class TSensor>
struct Probe : TSensor {
  // The this-> is required: TSensor is a template parameter, so the compiler does not look up an
  // unqualified fBattery in the base class.
  void SetBattery(float v) { this->fBattery = v; }
};

// Calls the factory without checking it, so pass a model that has a class. For other ids, such as
// 1 or 9, SensorClassForModel gives nullptr.
std::unique_ptr<TCustomWirelessSensor> Make(uint8_t model) { return SensorClassForModel(model)(); }

// Takes the packet by value, so temporaries can be passed and the caller's bytes stay as they are.
// A test that checks what Feed does to the buffer has to call the member directly.
void Feed(TCustomWirelessSensor& sensor, std::vector<uint8_t> packet) { sensor.Feed(packet); }

// Channel words of one LED whose spot is (x, y) with channel sum s (2000
// leaves the spot as it is).
std::vector<uint16_t> LedWords(double x, double y, double s) {
  // The four words add up to 12 * s, and half-sums of them give back x and y. For (100, 200, 2000)
  // they are 6900, 5700, 6300 and 5100: the first two minus the last two is 1200 = 12 * 100. Keep
  // s at least |x| + |y|, or a negative value reaches the unsigned cast.
  return {static_cast<uint16_t>(12 * (s + x + y) / 4), static_cast<uint16_t>(12 * (s + x - y) / 4),
          static_cast<uint16_t>(12 * (s - x + y) / 4), static_cast<uint16_t>(12 * (s - x - y) / 4)};
}

// A WQ-M01 family data packet with the two spots; word 2c + e is channel c
// of LED e.
std::vector<uint8_t> M01Data(uint8_t model, uint8_t counter, uint8_t slow, std::vector<uint16_t> led1,
                             std::vector<uint16_t> led2, std::vector<uint8_t> mic = {}) {
  // Two bytes and eight words make 18 content bytes. With the four header bytes that is a 22-byte
  // packet, the shortest data packet this family accepts; a microphone pair makes it 24.
  std::vector<uint8_t> content = {counter, slow};
  for (int c = 0; c < 4; ++c)
    for (uint16_t w : {led1[c], led2[c]}) {
      // Words go low byte first, and the two LEDs alternate within each channel.
      content.push_back(static_cast<uint8_t>(w));
      content.push_back(static_cast<uint8_t>(w >> 8));
    }
  content.insert(content.end(), mic.begin(), mic.end());
  return SensorPacket(model, 77, false, content);
}

TEST(WirelessSensorTest, EveryModelHasItsClassAndTable) {
  struct Case {
    uint8_t model;
    const char* className;
    const char* shortName;
    const char* longName;
    float batteryMin, batteryMax;
    float normalSignal;
    bool voltageControl;
  };
  const Case cases[] = {
      {0, typeid(TWQM01Sensor).name(), "WQ-M01", "Wireless sensor (WQ-M01)", 1.15f, 1.55f, 400, false},
      {2, typeid(TWQ03Sensor).name(), "WQ-03", "Wireless sensor (WQ-03)", 3.3f, 4.2f, 40, false},
      {3, typeid(TWQM02Sensor).name(), "WQ-M02", "Wireless sensor (WQ-M02)", 1.15f, 1.55f, 40, false},
      {4, typeid(TWQ02Sensor).name(), "WQ-02", "Wireless sensor (WQ-02)", 3.3f, 4.2f, 400, false},
      {5, typeid(TWQ03V2Sensor).name(), "WQ-03V2", "Wireless sensor (WQ-03)", 3.3f, 4.2f, 40, true},
      {6, typeid(TWQ05Sensor).name(), "WQ-05", "Wireless sensor (WQ-05)", 1.15f, 1.55f, 40, false},
      {7, typeid(TWQM02V2Sensor).name(), "WQ-M02V2", "Wireless sensor (WQ-M02V2)", 1.15f, 1.55f, 40, false},
      {8, typeid(TWQM02V3Sensor).name(), "WQ-M02V3", "Wireless sensor (WQ-M02V3)", 1.15f, 1.55f, 40, false},
  };
  for (const Case& c : cases) {
    auto sensor = Make(c.model);
    // typeid on a reference to a polymorphic object gives the class of the object itself, not the
    // declared base.
    auto& s = *sensor;
    // Wrapping one side in std::string compares the characters of the names; two const char* would
    // be compared as addresses.
    EXPECT_EQ(typeid(s).name(), std::string(c.className));
    EXPECT_EQ(s.HardwareId(), c.model);
    EXPECT_EQ(s.ShortName(), c.shortName);
    EXPECT_EQ(s.LongName(), c.longName);
    EXPECT_EQ(s.BatteryMin(), c.batteryMin);
    EXPECT_EQ(s.BatteryMax(), c.batteryMax);
    EXPECT_EQ(s.NormalSignal(), c.normalSignal);
    EXPECT_EQ(s.HasVoltageControl(), c.voltageControl);
    EXPECT_EQ(s.MaxPiezoLevel(), 255);
    // 0xFFFF stands for "no serial yet" and holds until a packet supplies one, so ValidSerial is
    // false on a new sensor.
    EXPECT_EQ(s.Serial(), 0xFFFF);
    EXPECT_FALSE(s.ValidSerial());
    EXPECT_EQ(s.Battery(), 0);
  }
  for (int model : {1, 9, 255}) EXPECT_EQ(SensorClassForModel(static_cast<uint8_t>(model)), nullptr) << model;
}

// The level is the position between BatteryMin and BatteryMax in percent, clamped to 0-100 and
// rounded: 3.59 V gives 0.29 / 0.9 = 32, and 3.9 V gives 66.7, so 67. Exactly at the minimum the
// state is low; critical begins below it.
TEST(WirelessSensorTest, BatteryLevelAndState) {
  struct Case {
    bool wq03;
    float volts;
    int level;
    TBatteryState state;
  };
  const Case cases[] = {
      {false, 1.10f, 0, TBatteryState::batteryCritical}, {false, 1.15f, 0, TBatteryState::batteryLow},
      {false, 1.35f, 50, TBatteryState::batteryMid},     {false, 1.55f, 100, TBatteryState::batteryHigh},
      {false, 1.60f, 100, TBatteryState::batteryHigh},   {true, 3.75f, 50, TBatteryState::batteryMid},
      {true, 3.59f, 32, TBatteryState::batteryLow},      {true, 3.9f, 67, TBatteryState::batteryHigh},
  };
  for (const Case& c : cases) {
    Probe<TWQM01Sensor> m01;
    Probe<TWQ03Sensor> wq03;
    // One arm needs the cast because the two probe types are unrelated and the conditional
    // operator needs a common type. The result refers to one of the probes above, so SetBattery on
    // the probe is visible through s.
    TCustomWirelessSensor& s = c.wq03 ? static_cast<TCustomWirelessSensor&>(wq03) : m01;
    (c.wq03 ? static_cast<void>(wq03.SetBattery(c.volts)) : m01.SetBattery(c.volts));
    EXPECT_EQ(s.BatteryLevel(), c.level) << c.volts;
    EXPECT_EQ(s.BatteryState(), c.state) << c.volts;
  }
}

// The conversion from the raw byte depends on the model: raw 100 is 1.5015 V on model 0, 1.6109 V
// on 3 and 2.0489 V on 6. Model 4 shares its value with model 2, although its packets follow the
// WQ-M01 layout.
TEST(WirelessSensorTest, BatteryVoltagePerModel) {
  struct Case {
    uint8_t model;
    uint8_t raw;
    double volts;
  };
  const Case cases[] = {{2, 150, 3.8358}, {0, 100, 1.5015}, {4, 150, 3.8358}, {6, 100, 2.0489}, {3, 100, 1.6109}};
  for (const Case& c : cases) {
    auto sensor = Make(c.model);
    // The reference cast throws std::bad_cast if a model is not a TWQCustomSensor, which fails the
    // test. The int() makes the message show a number, since uint8_t would print as a character.
    EXPECT_NEAR(dynamic_cast<TWQCustomSensor&>(*sensor).BatteryVoltage(c.raw), c.volts, 1e-4) << int(c.model);
  }
}

TEST(WirelessSensorTest, Code128OfModelAndSerial) {
  TWQM02Sensor s;
  ASSERT_TRUE(s.GetSerialFromPacket(SensorPacket(3, 1234, false, {0, 0})));
  // Each character after the prefix is 0x20 plus a base-64 digit, low digit first. Model 3 gives
  // 3, 0; serial 1234 = 18 + 19 * 64 gives 18, 19, 0, hence 0x32 0x33 0x20.
  EXPECT_EQ(s.Code128(), std::string("TW:") + "\x23\x20\x32\x33\x20");
  EXPECT_TRUE(s.ValidSerial());
}

TEST(WirelessSensorTest, PacketsAreRecognisedByModelAndSerialInvertedOrNot) {
  TWQ03Sensor s;
  ASSERT_TRUE(s.GetSerialFromPacket(SensorPacket(2, 1234, false, {0, 0})));
  // The first byte is not inverted itself: it holds length 4 plus the 0x40 mark. The other bytes
  // are complements: 0xFD is ~0x02, 0x2D is ~0xD2 and 0xFB is ~0x04, so the serial is stored low
  // byte first.
  const std::vector<uint8_t> inverted = {0x44, 0xFD, 0x2D, 0xFB};  // model 2, serial 0x04D2
  EXPECT_TRUE(s.CheckPacket(inverted));
  EXPECT_EQ(inverted, (std::vector<uint8_t>{0x44, 0xFD, 0x2D, 0xFB}));
  const auto made = SensorClassForPacket(inverted)();
  const auto& sensor = *made;
  EXPECT_EQ(typeid(sensor).name(), typeid(TWQ03Sensor).name());
  // Service packets count as the sensor's own too; the kind of packet plays no part in the match,
  // while a different serial or model below is enough to refuse it.
  EXPECT_TRUE(s.CheckPacket(SensorPacket(2, 1234, true, {1, 2, 3})));
  EXPECT_FALSE(s.CheckPacket(SensorPacket(2, 1235, false, {})));
  EXPECT_FALSE(s.CheckPacket(SensorPacket(5, 1234, false, {})));
  EXPECT_FALSE(s.CheckPacket(std::vector<uint8_t>{0x03, 2, 0xD2}));  // L below 4
  EXPECT_FALSE(s.CheckPacket(std::vector<uint8_t>{0x05, 2, 0xD2, 4}));  // L past the bytes
  EXPECT_EQ(SensorClassForPacket(std::vector<uint8_t>{0x43, 0xFD, 0x2D}), nullptr);
}

// The length alone decides. Eleven content bytes plus the header make 15 and are refused with the
// serial left at 0xFFFF; one byte more makes 16 and is accepted.
TEST(WirelessSensorTest, WQM02RefusesTheSerialOfA15ByteServicePacket) {
  for (uint8_t model : {3, 7, 8}) {
    auto s = Make(model);
    EXPECT_FALSE(s->GetSerialFromPacket(SensorPacket(model, 99, true, std::vector<uint8_t>(11, 0))));
    EXPECT_EQ(s->Serial(), 0xFFFF);
    EXPECT_TRUE(s->GetSerialFromPacket(SensorPacket(model, 99, true, std::vector<uint8_t>(12, 0))));
    EXPECT_EQ(s->Serial(), 99);
  }
  TWQ03Sensor wq03;  // the rest of the family takes it
  EXPECT_TRUE(wq03.GetSerialFromPacket(SensorPacket(2, 99, true, std::vector<uint8_t>(11, 0))));
}

// The least each model reads of each kind; shorter packets are ignored.
TEST(WirelessSensorTest, PacketsShorterThanTheirKindReadAreIgnored) {
  struct Case {
    uint8_t model;
    bool service;
    size_t length;
    bool fits;
  };
  // The zero filling makes the M01 service packets battery packets (kind 0), which need a value
  // after the kind byte: five bytes are too few and six are enough.
  const Case cases[] = {
      {0, false, 21, false}, {0, false, 22, true}, {4, false, 21, false}, {0, true, 5, false},
      {0, true, 6, true},    {2, false, 13, false}, {2, false, 14, true}, {8, false, 13, false},
      {2, true, 4, true},    {8, true, 4, true},    {2, true, 3, false},
  };
  for (const Case& c : cases) {
    auto s = Make(c.model);
    // The helper writes a full four-byte header, so the three-byte case is built at four bytes and
    // then cut by resize.
    std::vector<uint8_t> p =
        SensorPacket(c.model, 1, c.service, std::vector<uint8_t>(c.length > 4 ? c.length - 4 : 0, 0));
    p.resize(c.length);
    // The length byte is rewritten after the resize so that it agrees with the real size; 0x20
    // marks a service packet. Otherwise the three-byte case would fail for a wrong length rather
    // than for being too short.
    p[0] = static_cast<uint8_t>(c.length | (c.service ? 0x20 : 0));
    EXPECT_EQ(s->PacketFits(p), c.fits) << int(c.model) << " " << c.length;
    // The bytes present are what counts: L past them never fits.
    std::vector<uint8_t> cut(p.begin(), p.end() - 1);
    // One byte is gone but the length byte still states the old size, so even the cases that
    // fitted must now be refused.
    EXPECT_FALSE(s->PacketFits(cut));
  }
  TWQM01Sensor m01;
  int points = 0;
  m01.SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1*) { ++points; });
  // 17 content bytes make 21, one short of the 22 a data packet needs.
  std::vector<uint8_t> shortData = SensorPacket(0, 77, false, std::vector<uint8_t>(17, 0), true);
  std::vector<uint8_t> before = shortData;
  // Calls the member and not the helper, whose copy would hide a change to the buffer. An ignored
  // packet must leave the caller's bytes untouched.
  m01.Feed(shortData);
  EXPECT_EQ(points, 0);
  EXPECT_EQ(shortData, before);
}

TEST(WirelessSensorTest, M01PointFromTheAmplitudes) {
  TWQM01Sensor s;
  std::vector<TQueuedPoint_V1> points;
  s.SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1* p) { points.push_back(*p); });
  s.SetDynamicTarget(nullptr);  // an LED target's geometry: LEDs at (0, 95) and (0, -95)
  // Spots (100, 200) and (100, -200): the target upright, 400 units apart.
  Feed(s, M01Data(0, 9, 0, LedWords(100, 200, 2000), LedWords(100, -200, 2000)));
  Feed(s, M01Data(0, 10, 0, LedWords(100, 200, 2000), LedWords(100, -200, 2000), {7, 33}));
  // The words are 120, 144, 96 and 120. LED 2 keeps its full signal, so this shows that one weak
  // LED is enough to make the point invalid.
  Feed(s, M01Data(0, 11, 0, LedWords(4, -4, 40), LedWords(100, -200, 2000), {7, 33}));  // sum 40
  ASSERT_EQ(points.size(), 3u);
  const TQueuedPoint_V1& p = points[0];
  EXPECT_EQ(p.dwCounter, 9u);
  EXPECT_TRUE(p.valid);
  EXPECT_NEAR(p.x[1], 100, 1e-9);
  EXPECT_NEAR(p.y[2], -200, 1e-9);
  // Index 0 holds both LEDs together, 2000 + 2000; indexes 1 and 2 hold the single LEDs.
  EXPECT_NEAR(p.sum[0], 4000, 1e-9);
  EXPECT_NEAR(p.VisibleDistance, 400, 1e-9);
  // The real LED distance, 95 + 95 = 190, over the visible 400 gives 0.475. The midpoint of the
  // spots is (100, 0), so xmm is 47.5 and ymm is 0.
  EXPECT_NEAR(p.scale, 190.0 / 400, 1e-9);
  EXPECT_NEAR(p.angle, 0, 1e-9);
  EXPECT_NEAR(p.xmm, 100 * 190.0 / 400, 1e-9);
  EXPECT_NEAR(p.ymm, 0, 1e-9);
  EXPECT_EQ(p.mic, 0);  // 22 bytes: no microphone values
  EXPECT_EQ(points[1].mic, 33);
  EXPECT_EQ(points[1].micidx, 7u);
  EXPECT_FALSE(points[2].valid);
  EXPECT_NEAR(points[2].sum[1], 40, 1e-9);
  EXPECT_NEAR(points[2].x[1], 4, 1e-9);  // not normalised
}

TEST(WirelessSensorTest, M01RotatedSpotsGiveTheAngle) {
  TWQM01Sensor s;
  std::vector<TQueuedPoint_V1> points;
  s.SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1* p) { points.push_back(*p); });
  s.SetDynamicTarget(nullptr);
  Feed(s, M01Data(0, 1, 0, LedWords(10, 0, 2000), LedWords(-10, 0, 2000)));
  ASSERT_EQ(points.size(), 1u);
  // The segment from LED 2 to LED 1 runs from (-10, 0) to (10, 0), direction 0. The same segment
  // on the target points at pi / 2, and the angle is the difference.
  EXPECT_NEAR(points[0].angle, -pi / 2, 1e-9);
}

TEST(WirelessSensorTest, M01ScaleFromTheDistanceCoefficientBeforeAndAfterItIsKnown) {
  // The coefficient 4.0 (0x00040000) in the slow channel, bytes 0-3.
  auto sendCoefficient = [](TWQM01Sensor& s) {
    // The coefficient is fixed point with 16 fractional bits, low byte first: 0x00040000 / 65536 =
    // 4.0. The packet counter 0-3 tells which byte is being sent, so all four packets are needed.
    const uint8_t bytes[] = {0x00, 0x00, 0x04, 0x00};
    for (uint8_t k = 0; k < 4; ++k) Feed(s, M01Data(0, k, bytes[k], LedWords(0, 0, 2000), LedWords(0, 0, 2000)));
  };
  TWQM01Sensor before;
  before.SetStaticTarget(10.0, nullptr);
  // Without the coefficient there is nothing to divide by, so the scale stays 0. Once it arrives
  // the stored target distance is used: 10 / 4 = 2.5.
  EXPECT_EQ(before.Scale(), 0);
  sendCoefficient(before);
  EXPECT_EQ(before.DistanceK(), 4.0);
  EXPECT_EQ(before.Scale(), 2.5);

  TWQM01Sensor after;
  sendCoefficient(after);
  after.SetStaticTarget(10.0, nullptr);
  EXPECT_EQ(after.Scale(), 2.5);
  // A new distance takes effect at once with the coefficient already received: 20 / 4 = 5, no
  // further packet needed.
  after.SetStaticTarget(20.0, nullptr);
  EXPECT_EQ(after.Scale(), 5.0);
}

TEST(WirelessSensorTest, M01ServicePacketsAndSlowChannelBattery) {
  TWQ02Sensor s;
  int low = 0, noSignal = 0, battery = 0;
  s.SetOnLowBattery([&](TCustomWirelessSensor&) { ++low; });
  s.SetOnNoSignal([&](TCustomWirelessSensor&) { ++noSignal; });
  s.SetOnBattery([&](TCustomWirelessSensor&) { ++battery; });
  // Kind 0 carries the raw battery value. It raises the low battery event and updates Battery(),
  // but not the ordinary battery event, which is why that count is still 0 below.
  Feed(s, SensorPacket(4, 5, true, {0, 150}, true));
  Feed(s, SensorPacket(4, 5, true, {0, 150}));
  Feed(s, SensorPacket(4, 5, true, {1, 0}));
  Feed(s, SensorPacket(4, 5, true, {2, 0}));
  EXPECT_EQ(low, 2);
  EXPECT_EQ(noSignal, 1);
  EXPECT_EQ(battery, 0);
  EXPECT_NEAR(s.Battery(), 3.8358, 1e-4);
  // The top bit of 0x84 is the off-scale mark and the low bits are the counter, whose slot 4
  // carries the raw battery value after the coefficient's slots 0-3.
  Feed(s, M01Data(4, 0x84, 160, LedWords(0, 0, 2000), LedWords(0, 0, 2000)));  // counter 4 with off-scale
  Feed(s, M01Data(4, 0x8C, 160, LedWords(0, 0, 2000), LedWords(0, 0, 2000)));
  // Two packets with the same value 160 give a single event.
  EXPECT_EQ(battery, 1);
  EXPECT_EQ(s.BatteryRaw(), 160);
}

// The no-signal kind holds nothing after the kind byte: five bytes are the
// whole packet. A battery packet still needs its value.
TEST(WirelessSensorTest, M01FamilyNoSignalPacketOfFiveBytes) {
  for (uint8_t model : {TWQM01Sensor::kModel, TWQ02Sensor::kModel}) {
    auto s = Make(model);
    int low = 0, noSignal = 0;
    s->SetOnLowBattery([&](TCustomWirelessSensor&) { ++low; });
    s->SetOnNoSignal([&](TCustomWirelessSensor&) { ++noSignal; });
    Feed(*s, SensorPacket(model, 5, true, {TWQM01Sensor::kServiceNoSignal}));
    Feed(*s, SensorPacket(model, 5, true, {TWQM01Sensor::kServiceNoSignal}, true));
    EXPECT_EQ(noSignal, 2) << int(model);
    // The kind byte without its value: PacketFits refuses it, and feeding it anyway must not raise
    // the low battery event.
    std::vector<uint8_t> battery = SensorPacket(model, 5, true, {TWQM01Sensor::kServiceBattery});
    EXPECT_FALSE(s->PacketFits(battery));
    Feed(*s, battery);
    EXPECT_EQ(low, 0) << int(model);
  }
}

TEST(WirelessSensorTest, WQ03AngleAndDistanceWords) {
  struct Case {
    int16_t word;
    double asin;
  };
  // The word is the sine times 10000. In these cases the even words give the arcsine itself and
  // the odd ones its mirror in the other half-turn, so 9999 gives pi - asin(0.9999). 12000 lies
  // beyond a sine of 1 and is clamped.
  const Case cases[] = {{10000, pi / 2},
                        {9999, pi - std::asin(0.9999)},
                        {-10000, -pi / 2},
                        {-9999, -pi + std::asin(0.9999)},
                        {12000, pi / 2}};
  // The target's segment from LED 2 up to LED 1 points at pi / 2.
  for (const Case& c : cases) {
    // A fresh sensor for each word, so no half-received value is left over from the previous case.
    TWQ03Sensor s;
    uint16_t w = static_cast<uint16_t>(c.word);
    // Slot 2 carries the low byte and slot 3 the high byte; the order matters, because the high
    // byte completes the word.
    Feed(s, WQ03Data(2, 1, 2, static_cast<uint8_t>(w), 0, 0, 0, 0));
    Feed(s, WQ03Data(2, 1, 3, static_cast<uint8_t>(w >> 8), 0, 0, 0, 0));
    double expected = std::remainder(c.asin - pi / 2, 2 * pi);
    // Comparing the remainder of the difference treats -pi and pi as equal. This matters for
    // -10000, where the expected value is -pi but the sensor's range leaves -pi out and includes
    // pi.
    EXPECT_NEAR(std::remainder(s.Angle() - expected, 2 * pi), 0, 1e-9) << c.word;
    EXPECT_GT(s.Angle(), -pi);
    EXPECT_LE(s.Angle(), pi);
  }
  TWQ03Sensor s;
  Feed(s, WQ03Data(2, 1, 5, 0x27, 0, 0, 0, 0));  // high byte without the low one
  EXPECT_EQ(s.Scale(), 0);
  // Low byte 0x10 and then high byte 0x27 make 0x2710 = 10000, which gives a scale of 190 / 50 =
  // 3.8 and a visible distance of 5 * 3.8 = 19.
  Feed(s, WQ03Data(2, 1, 4, 0x10, 0, 0, 0, 0));
  Feed(s, WQ03Data(2, 1, 5, 0x27, 0, 0, 0, 0));  // 10000
  EXPECT_NEAR(s.Scale(), 190.0 / 50, 1e-12);
  EXPECT_NEAR(s.VisibleDistance(), 5 * 190.0 / 50, 1e-12);
}

TEST(WirelessSensorTest, WQ03PacketGivesTwoPoints10msApart) {
  TWQ03Sensor s;
  std::vector<TQueuedPoint_V1> points;
  s.SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1* p) { points.push_back(*p); });
  Feed(s, WQ03Data(2, 1, 4, 0x10, 0, 0, 0, 0));
  Feed(s, WQ03Data(2, 1, 5, 0x27, 0, 0, 0, 0));  // scale 3.8
  Feed(s, WQ03Data(2, 1, 6, 12, 0, 0, 0, 0));    // test sum 12
  // 0x87 is counter 7 with the off-scale bit. Slot 7 brings the second sum, 13, just as slot 6
  // brought 12. The four values are two positions, (100, -50) and (200, 50), and the tail is
  // microphone index 3 with value 90.
  Feed(s, WQ03Data(2, 1, 0x87, 13, 100, -50, 200, 50, {0x03, 90}));
  // Four packets with two points each, so indexes 6 and 7 belong to the last one.
  ASSERT_EQ(points.size(), 8u);
  const TQueuedPoint_V1& a = points[6];
  const TQueuedPoint_V1& b = points[7];
  EXPECT_EQ(b.dwTick - a.dwTick, 10u);
  EXPECT_EQ(a.dwCounter, 7u);
  EXPECT_TRUE(a.OffScale);
  EXPECT_EQ(a.OffScaleBits, 255u);
  EXPECT_EQ(a.angle, b.angle);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.sum[0], b.sum[0]);
  EXPECT_EQ(a.sum[1], 12);
  EXPECT_EQ(a.sum[2], 13);
  EXPECT_TRUE(a.valid);
  // The first point came before any scale or sums had been received, so it is not valid.
  EXPECT_FALSE(points[0].valid);
  // Raw coordinates are divided by 50 and then scaled: 100 / 50 * 3.8 = 7.6.
  EXPECT_NEAR(a.x[0], 100 / 50.0 * 3.8, 1e-12);
  EXPECT_NEAR(b.y[0], 50 / 50.0 * 3.8, 1e-12);
  EXPECT_EQ(a.micidx, 3u);
  EXPECT_EQ(a.mic, 90);
  EXPECT_FALSE(s.DynamicScale());
}

TEST(WirelessSensorTest, WQ03TailsByLength) {
  struct Case {
    uint8_t model;
    std::vector<uint8_t> tail;
    double mic;
    uint32_t micidx;
    uint8_t status;
    bool absolute;
  };
  const std::vector<uint8_t> scale = {0x00, 0x00, 0x00, 0x0F};  // 251658240: one LED distance per unit
  auto with = [](std::vector<uint8_t> v, std::vector<uint8_t> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // The meaning of a tail depends on its length and the model. Three bytes are a skipped byte and
  // a microphone pair on model 2, but a pair and a status byte on model 8. Four bytes are an
  // absolute scale on both. The low four bits of the index byte are the index (0x16 gives 6), and
  // a set top bit, as in 0x85, means no microphone value.
  const Case cases[] = {
      {2, {0x85, 9}, 0, 0, 0, false},  {2, {0x05, 9}, 9, 5, 0, false},  {2, {0, 0x16, 8}, 8, 6, 0, false},
      {2, scale, 0, 0, 0, true},       {8, {1}, 0, 0, 1, false},        {8, {0x12, 4}, 4, 2, 0, false},
      {8, {0x12, 4, 1}, 4, 2, 1, false}, {8, scale, 0, 0, 0, true},     {8, with(scale, {1}), 0, 0, 1, true},
  };
  for (const Case& c : cases) {
    auto s = Make(c.model);
    std::vector<TQueuedPoint_V1> points;
    s->SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1* p) { points.push_back(*p); });
    Feed(*s, WQ03Data(c.model, 1, 1, 0, 10, 20, 30, 40, c.tail));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].mic, c.mic) << c.tail.size();
    EXPECT_EQ(points[0].micidx, c.micidx) << c.tail.size();
    EXPECT_EQ(s->DeviceStatusBits(), c.status) << c.tail.size();
    EXPECT_EQ(s->XTFailed(), c.status == 1);
    EXPECT_EQ(s->DynamicScale(), c.absolute);
    if (c.absolute) {
      EXPECT_NEAR(s->Scale(), 190.0 / 50, 1e-12);
      // With an absolute scale the raw value is multiplied directly, without the division by 50:
      // 30 * 3.8 = 114. The third raw value is the x of the second point.
      EXPECT_NEAR(points[1].x[0], 30 * 190.0 / 50, 1e-9);
    }
  }
}

TEST(WirelessSensorTest, WQ03ServicePackets) {
  TWQM02V3Sensor s;
  int battery = 0, noSignal = 0;
  std::vector<uint8_t> amplitudes;
  s.SetOnBattery([&](TCustomWirelessSensor&) { ++battery; });
  s.SetOnNoSignal([&](TCustomWirelessSensor&) { ++noSignal; });
  // The amplitudes are copied inside the handler, so the check does not depend on the pointer
  // outliving the call.
  s.SetOnLowSignal([&](TCustomWirelessSensor&, const TTirloWQLowSignal* a) {
    amplitudes.assign(a->Amplitudes, a->Amplitudes + 8);
  });
  Feed(s, SensorPacket(8, 1, true, {1, 2, 3, 4, 5, 6, 7, 8, 100, 0, 0}, true));  // 15 bytes
  EXPECT_EQ(amplitudes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(s.BatteryRaw(), 100);
  // In the longer packets the battery value sits at content index 11, not 8 as in the 15-byte one,
  // and the 19th byte is the status.
  Feed(s, SensorPacket(8, 1, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 1}));  // 19 bytes
  EXPECT_EQ(battery, 1);
  EXPECT_EQ(noSignal, 1);
  EXPECT_TRUE(s.XTFailed());
  Feed(s, SensorPacket(8, 1, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 101, 0, 0}));  // 18 bytes
  // The two packets with raw 100 gave one battery event between them; 101 gives the second. The
  // 18-byte packet has no status byte, and the failure flag is clear after it.
  EXPECT_EQ(battery, 2);
  EXPECT_EQ(noSignal, 2);
  EXPECT_FALSE(s.XTFailed());
  TWQ03Sensor wq03;  // without status bits the 19-byte packet means nothing
  wq03.SetOnNoSignal([&](TCustomWirelessSensor&) { ++noSignal; });
  Feed(wq03, SensorPacket(2, 1, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 1}));
  EXPECT_EQ(noSignal, 2);
}

TEST(WirelessSensorTest, HandlerExceptionsAreDroppedOnlyInTheWQ03Family) {
  auto thrower = [](TCustomWirelessSensor&, const TQueuedPoint_V1*) { throw std::runtime_error("handler"); };
  TWQ03Sensor wq03;
  wq03.SetOnNewPoint(thrower);
  EXPECT_NO_THROW(Feed(wq03, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0)));
  TWQM01Sensor m01;
  m01.SetOnNewPoint(thrower);
  // Here the exception reaches the caller of Feed, so code feeding this family must be ready for
  // whatever its handlers throw.
  EXPECT_THROW(Feed(m01, M01Data(0, 1, 0, LedWords(0, 0, 2000), LedWords(0, 0, 2000))), std::runtime_error);
}

TEST(WirelessSensorTest, PointsQueueAndDestroyEvent) {
  int destroyed = 0;
  // Starts at -1 so that the 0 expected at the end can only come from the handler.
  int queued = -1;
  {
    auto s = std::make_unique<TWQ03Sensor>();
    Feed(*s, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));  // no handler, not stored: dropped
    s->SetStorePoints(true);
    Feed(*s, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
    Feed(*s, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(s->GetPoints().size(), 4u);
    // Leaves two points in the queue at destruction. The handler still sees 0, so the queue is
    // emptied before the destroy event is raised.
    Feed(*s, WQ03Data(2, 1, 1, 0, 0, 0, 0, 0));
    s->SetOnDestroy([&](TCustomWirelessSensor& sender) {
      ++destroyed;
      queued = static_cast<int>(sender.GetPoints().size());
    });
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(queued, 0);
}

TEST(WirelessSensorTest, VoltageCommandsOnlyOnWQ03V2AndCommandsNeedATarget) {
  // Every model in the table except 5, the one with voltage control.
  for (uint8_t model : {0, 2, 3, 4, 6, 7, 8}) {
    auto s = Make(model);
    EXPECT_FALSE(s->SetHigherVoltage()) << int(model);
    EXPECT_FALSE(s->SetLowerVoltage()) << int(model);
  }
  TWQ03V2Sensor v2;  // no target: nothing shown, the sequence kept
  EXPECT_FALSE(v2.SetHigherVoltage());
  // The frame is 16, the command number, 15, the data length, the data and 54. Bytes go as two
  // nibbles, low first, and 33 separates equal neighbours: length 0 becomes 0, 33, 0.
  EXPECT_EQ(v2.Command(), (std::vector<uint8_t>{16, 2, 15, 0, 33, 0, 54}));
  EXPECT_FALSE(v2.SetLowerVoltage());
  EXPECT_EQ(v2.Command(), (std::vector<uint8_t>{16, 3, 15, 0, 33, 0, 54}));
  TWQ03Sensor s;
  EXPECT_FALSE(s.SetSerialNumber(1234));
  // The length 2 is sent as 2, 0 and the serial 0x04D2 as the nibbles 2, 13, 4, 0. No two
  // neighbours are equal, so no 33 is needed.
  EXPECT_EQ(s.Command(), (std::vector<uint8_t>{16, 1, 15, 2, 0, 2, 13, 4, 0, 54}));
  Feed(s, WQ03Answer(2, 0xFFFF, 2, 16));  // the sensor saw the start: on to the next symbol
  EXPECT_EQ(s.CommandIndex(), 1);
  EXPECT_FALSE(s.StoreCalibrationScale(0x11223344));
  // The new command replaces the one in progress. The length 4 gives 4, 0; the value's nibbles
  // from the low end are 4 4 3 3 2 2 1 1, with 33 between the two of each pair.
  EXPECT_EQ(s.Command(), (std::vector<uint8_t>{16, 0, 15, 4, 0, 4, 33, 4, 3, 33, 3, 2, 33, 2, 1, 33, 1, 54}));
}

TEST(WirelessSensorTest, FrequencyPairTable) {
  // The table lists the pairs of different frequencies from 1000 to 3000 in steps of 200, lower
  // one first. Eleven frequencies give 55 pairs, 0 to 54: ten start with 1000, so (1200, 1400) is
  // number 10 and (1200, 2600) six further on, at 16.
  const TSymbolCodes& codes = TWQ03Sensor::Codes();
  const std::pair<int, std::pair<int32_t, int32_t>> entries[] = {
      {0, {1000, 1200}}, {9, {1000, 3000}}, {10, {1200, 1400}}, {16, {1200, 2600}},
      {33, {1600, 3000}}, {53, {2600, 3000}}, {54, {2800, 3000}}};
  for (const auto& [k, pair] : entries) EXPECT_EQ(codes[k], pair) << k;
}

}  // namespace
}  // namespace tirlo::test
