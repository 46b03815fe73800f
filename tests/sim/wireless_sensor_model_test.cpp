// Simulated wireless sensors: their packets decoded with the host's formulas
// written out here, inversion and packet faults, the symbols of a command
// and what the sensor makes of them, and the sensors sending through a
// simulated network controller, by hand and on the machine's timer.
#include "sim/models/wireless_sensor_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/network_controller_model.h"
#include "sim/support/network_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using namespace test;  // the controller's request codes

// The distance between a target's LEDs, given both to the sensor when it makes a packet and to the
// host formula that decodes it. The points agree only if both use the same number.
constexpr double kLeds = 190;

// Low byte first: 0x34, 0x12 reads as 0x1234. The caller makes sure that both bytes lie in the
// packet.
uint16_t Word(const TSensorPacket& p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }

// The host's spot formulas for a WQ-M01 or WQ-02 data packet, with dynamic
// scale and no filter: the point in target units.
TSensorPathPoint HostPointWQM01(const TSensorPacket& p, double ledsDistance) {
  // Indices 1 and 2 are the two LEDs, and 0 becomes the point midway between them.
  double x[3], y[3];
  for (int e = 0; e < 2; ++e) {
    double a[4];
    // The words of the two LEDs alternate: LED 1 has those at 6, 10, 14 and 18, LED 2 those at 8,
    // 12, 16 and 20.
    for (int c = 0; c < 4; ++c) a[c] = Word(p, 6 + 2 * (2 * c + e)) / 12.0;
    double sum = a[0] + a[1] + a[2] + a[3];
    x[e + 1] = (a[0] + a[1] - a[2] - a[3]) * 2000 / sum;
    // For LED 1 of the centre packet the words 33000, 27000, 33000, 27000 become 2750, 2250, 2750,
    // 2250 with the sum 10000, so y is 1000 * 2000 / 10000 = 200 and x is 0.
    y[e + 1] = (a[0] + a[2] - a[1] - a[3]) * 2000 / sum;
  }
  x[0] = (x[1] + x[2]) / 2;
  y[0] = (y[1] + y[2]) / 2;
  EXPECT_NEAR(x[1], x[2], 0.05) << "LED 1 straight above LED 2: no roll";
  EXPECT_GT(y[1], y[2]);
  double visible = std::hypot(x[1] - x[2], y[1] - y[2]);
  // The spots' distance on the sensor gives the scale: at y 200 and -200 it is 400, and 190 / 400
  // = 0.475 target units for each sensor unit.
  double s = ledsDistance / visible;
  return {x[0] * s, y[0] * s};
}

// The host's position formula of the WQ-03 family, scale from the distance word.
TSensorPathPoint HostPointWQ03(const TSensorPacket& p, size_t at, uint16_t distanceWord, double ledsDistance) {
  // A distance word of 10000 stands for a factor of 1. With 12000 and LEDs 190 apart the scale is
  // 1.2 * 190 / 50 = 4.56.
  double scale = distanceWord / 10000.0 * ledsDistance / 50;
  // The words are signed, so they are cast before the division; otherwise a point left of or below
  // the centre would come out as a large positive number.
  return {static_cast<int16_t>(Word(p, at)) / 50.0 * scale, static_cast<int16_t>(Word(p, at + 2)) / 50.0 * scale};
}

// The eleven frequencies from 1000 to 3000 in steps of 200 give 55 pairs with the lower one first,
// numbered 0 to 54. Those starting at 1000 take 0 to 9, those at 1200 start at 10, so 1200 with
// 2600 is 10 + 6 = 16. A reversed pair or a frequency off the grid or beyond its end has no
// symbol.
TEST(WirelessSensorModel, ASymbolIsTheIndexOfItsFrequencyPair) {
  struct TCase {
    uint32_t F1, F2;
    std::optional<uint8_t> Symbol;
  } cases[] = {{1000, 1200, 0},  {1000, 3000, 9},  {1200, 1400, 10}, {1200, 2600, 16},
               {1600, 3000, 33}, {2600, 3000, 53}, {2800, 3000, 54}, {1200, 1000, std::nullopt},
               {2500, 3000, std::nullopt}, {1000, 3200, std::nullopt}, {1100, 1300, std::nullopt}};
  for (const TCase& c : cases) {
    EXPECT_EQ(SymbolOfFrequencies(c.F1, c.F2), c.Symbol) << c.F1 << ", " << c.F2;
    // The way back is checked for real symbols alone; the refused pairs have nothing to convert.
    if (c.Symbol) {
      EXPECT_EQ(FrequenciesOfSymbol(*c.Symbol), std::make_pair(c.F1, c.F2));
    }
  }
}

TEST(WirelessSensorModel, AWQM01DataPacketPutsItsSpotsWhereTheHostFindsThePathPoint) {
  TWirelessSensorState s = WirelessSensorState(kWQM01, 0x1234, 1);
  s.Path = {{0, 0}, {12.5, -30}, {-100, 80}};
  // The model works on the caller's state and not on a copy, as the command tests show when they
  // read their results from it. The state must therefore outlive the model.
  TWirelessSensorModel sensor(s);
  TSensorPacket first = sensor.NextPacket(kLeds);
  EXPECT_EQ(first, (TSensorPacket{22,   0,    0x34, 0x12, 0,    0,    0xE8, 0x80, 0x78, 0x69, 0x78, 0x69,
                                  0xE8, 0x80, 0xE8, 0x80, 0x78, 0x69, 0x78, 0x69, 0xE8, 0x80}))
      << "the centre: LED 1 spot at (0, 200), LED 2 at (0, -200), 10000 in each";
  EXPECT_NEAR(HostPointWQM01(first, kLeds).X, 0, 1e-9);
  // Each packet moves on to the next path point, and the first one has used up the centre.
  for (TSensorPathPoint want : {s.Path[1], s.Path[2]}) {
    TSensorPathPoint got = HostPointWQM01(sensor.NextPacket(kLeds), kLeds);
    // The spots are sent as whole numbers, so the decoded point comes back with a small rounding
    // error.
    EXPECT_NEAR(got.X, want.X, 0.02);
    EXPECT_NEAR(got.Y, want.Y, 0.02);
  }
  EXPECT_NEAR(HostPointWQM01(TWirelessSensorModel(s).NextPacket(50), 50).Y, 0, 1e-9) << "a biathlon target";
}

// One byte of a slowly changing block rides in byte 5 of each packet, and the counter in byte 4
// tells which: 0 to 3 the coefficient with its low byte first, 4 the battery, 5 to 7 the crystal
// bytes. Eight packets make the block complete.
TEST(WirelessSensorModel, TheWQM01SlowChannelCarriesCoefficientBatteryAndCrystalBytes) {
  TWirelessSensorState s = WirelessSensorState(kWQ02, 7, 1);
  s.DistanceK = 4.5;  // 0x00048000 x 1/65536
  s.BatteryRaw = 150;
  s.XT = {3, 4, 5};
  TWirelessSensorModel sensor(s);
  std::vector<uint8_t> slow, counters;
  for (int i = 0; i < 8; ++i) {
    TSensorPacket p = sensor.NextPacket(kLeds);
    counters.push_back(p[4]);
    slow.push_back(p[5]);
  }
  EXPECT_EQ(slow, (std::vector<uint8_t>{0x00, 0x80, 0x04, 0x00, 150, 3, 4, 5}));
  EXPECT_EQ(counters, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(WirelessSensorModel, AWQ03DataPacketCarriesTwoPositionsAndTheSlowChannel) {
  TWirelessSensorState s = WirelessSensorState(kWQ03, 1234, 1);
  // Two points for two positions, so every packet carries the whole path: the first point at byte
  // 6 and the second at byte 10.
  s.Path = {{10, -5}, {-20, 40}};
  s.BatteryRaw = 150;
  s.DistanceWord = 12000;
  TWirelessSensorModel sensor(s);
  std::vector<uint8_t> slow;
  for (int i = 0; i < 6; ++i) {
    TSensorPacket p = sensor.NextPacket(kLeds);
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p[0], 14) << "a data packet";
    EXPECT_EQ(p[4], i) << "the counter";
    slow.push_back(p[5]);
    for (size_t at : {6u, 10u}) {
      TSensorPathPoint want = s.Path[at == 6 ? 0 : 1];
      TSensorPathPoint got = HostPointWQ03(p, at, s.DistanceWord, kLeds);
      EXPECT_NEAR(got.X, want.X, 0.05);
      EXPECT_NEAR(got.Y, want.Y, 0.05);
    }
  }
  // Battery at counter 0, test sum 2, angle word 10000 (no roll), distance word.
  EXPECT_EQ(slow, (std::vector<uint8_t>{150, 100, 0x10, 0x27, 0xE0, 0x2E}));

  // This model's data packet is one byte longer than the WQ-03's, and its first byte, the length,
  // grows along with it.
  TWirelessSensorState v3 = WirelessSensorState(kWQM02V3, 9, 1);
  v3.CrystalFailure = true;
  TSensorPacket p = TWirelessSensorModel(v3).NextPacket(kLeds);
  ASSERT_EQ(p.size(), 15u);
  EXPECT_EQ(p[0], 15);
  EXPECT_EQ(p[14], 1) << "the status byte: crystal failure";
}

// In the first byte the low five bits are the packet's length and 0x20 marks a service packet:
// 0x32 is a service packet of 18 bytes, while a data packet of the WQ-M01 starts with plain 22.
TEST(WirelessSensorModel, ServicePacketsPerModelAndSignal) {
  struct TCase {
    const char* What;
    uint8_t Model;
    TWirelessSignal Signal;
    uint8_t BatteryRaw;
    // Counted from zero, so 49 is the fiftieth packet and 49 data packets must come before it.
    size_t Slot;  // the slot looked at
    TSensorPacket Want;
  } cases[] = {
      {"WQ-M01 no signal", kWQM01, TWirelessSignal::None, 100, 0, {0x25, 0, 5, 0, 1}},
      {"WQ-M01 low battery at slot 50", kWQM01, TWirelessSignal::Normal, 60, 49, {0x26, 0, 5, 0, 0, 60}},
      {"WQ-03 no signal", kWQ03, TWirelessSignal::None, 140,
       0, {0x32, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 140, 0, 0}},
      {"WQ-M02V3 no signal with status", kWQM02V3, TWirelessSignal::None, 70,
       0, {0x33, 8, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70, 0, 0, 1}},
      {"WQ-05 low signal", kWQ05, TWirelessSignal::Low, 80,
       0, {0x30, 6, 5, 0, 20, 24, 22, 18, 21, 23, 19, 20, 80, 0, 0, 0}},
      {"WQ-M02 low signal, 15 bytes", kWQM02, TWirelessSignal::Low, 80,
       0, {0x2F, 3, 5, 0, 20, 24, 22, 18, 21, 23, 19, 20, 80, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TWirelessSensorState s = WirelessSensorState(c.Model, 5, 1);
    s.Signal = c.Signal;
    s.BatteryRaw = c.BatteryRaw;
    // Set in each case: the WQ-M02V3 shows it in an extra last byte, while the WQ-03 packet stays
    // at 18 bytes without one.
    s.CrystalFailure = true;
    TWirelessSensorModel sensor(s);
    for (size_t i = 0; i < c.Slot; ++i) {
      TSensorPacket p = sensor.NextPacket(kLeds);
      EXPECT_EQ(p[0] & 0x20, 0) << "data before slot " << c.Slot;
    }
    EXPECT_EQ(sensor.NextPacket(kLeds), c.Want);
  }
  TWirelessSensorState fresh = WirelessSensorState(kWQM01, 5, 1);
  TWirelessSensorModel sensor(fresh);
  // A hundred packets reach past the slot at which a low battery was reported above.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sensor.NextPacket(kLeds)[0], 22) << "a fresh battery is not reported";
}

// Inversion leaves the first byte readable and marks it with 0x40, so a receiver can find the
// length before it turns the other bytes back: 14 becomes 0x4E and model 2 becomes 0xFD.
TEST(WirelessSensorModel, InvertedPacketsAndPacketFaults) {
  TWirelessSensorState s = WirelessSensorState(kWQ03, 1234, 1);
  TWirelessSensorState inverted = s;
  inverted.Inverted = true;
  TSensorPacket plain = TWirelessSensorModel(s).NextPacket(kLeds);
  TSensorPacket sent = TWirelessSensorModel(inverted).NextPacket(kLeds);
  ASSERT_EQ(sent.size(), plain.size());
  EXPECT_EQ(sent[0], plain[0] | 0x40);
  EXPECT_EQ((TSensorPacket{sent[1], sent[2], sent[3]}), (TSensorPacket{0xFD, 0x2D, 0xFB}))
      << "inverted model 2, serial 0x04D2";
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(~sent[i]), plain[i]) << i;

  TWirelessSensorState f = WirelessSensorState(kWQ03, 1234, 1);
  // The number is the period: packets 3 and 6 are cut to half their length, and packets 2, 4 and 6
  // carry model byte 1 instead of 2. The sixth shows that both faults can meet in one packet.
  f.Faults = {{TSensorPacketFault::TKind::Truncated, 3}, {TSensorPacketFault::TKind::UnknownModel, 2}};
  TWirelessSensorModel faulty(f);
  std::vector<size_t> sizes;
  std::vector<uint8_t> models;
  for (int i = 0; i < 6; ++i) {
    TSensorPacket p = faulty.NextPacket(kLeds);
    sizes.push_back(p.size());
    models.push_back(p[1]);
    EXPECT_EQ(p[0], 14) << "the length field claims the whole packet";
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{14, 14, 7, 14, 14, 7}));
  EXPECT_EQ(models, (std::vector<uint8_t>{2, 1, 2, 1, 2, 1}));

  TWirelessSensorState c = WirelessSensorState(kWQ03, 1234, 1);
  c.Faults = {{TSensorPacketFault::TKind::Corrupted, 1}};
  TSensorPacket corrupted = TWirelessSensorModel(c).NextPacket(kLeds);
  // Length, model and serial number stay intact, so the packet still looks like this sensor's and
  // the damage lies behind them.
  EXPECT_EQ(TSensorPacket(corrupted.begin(), corrupted.begin() + 4), TSensorPacket(plain.begin(), plain.begin() + 4));
  EXPECT_NE(corrupted, plain);
}

// The host's symbol sequence of a command: 16, the nibbles low first with
// 33 between equal ones, 54.
std::vector<uint8_t> Symbols(std::vector<uint8_t> command) {
  // The start symbol 16 can equal no nibble, so the first nibble never gets a repeat mark.
  std::vector<uint8_t> symbols = {kSymbolStart};
  for (uint8_t b : command) {
    for (uint8_t nibble : {static_cast<uint8_t>(b & 0x0F), static_cast<uint8_t>(b >> 4)}) {
      // The sensor takes the same frequency pair shown again for no new symbol, so equal
      // neighbours need 33 between them. Byte 0x00 becomes 0, 33, 0.
      if (nibble == symbols.back()) symbols.push_back(kSymbolRepeat);
      symbols.push_back(nibble);
    }
  }
  symbols.push_back(kSymbolEnd);
  return symbols;
}

// Shows each symbol as the host would, idle between commands; returns the
// answers as (type, symbol) and checks each came under `serial`.
std::vector<std::pair<int, int>> Show(TWirelessSensorModel& sensor, const std::vector<uint8_t>& symbols,
                                      uint16_t serial) {
  std::vector<std::pair<int, int>> answers;
  for (uint8_t symbol : symbols) {
    auto [f1, f2] = FrequenciesOfSymbol(symbol);
    sensor.Watch(f1, f2);
    // Emptied after each symbol, so the answers are collected in the order of the symbols that
    // caused them.
    for (const TSensorPacket& p : sensor.TakeAnswers()) {
      EXPECT_EQ(p.size(), 7u);
      EXPECT_EQ(p[0], 0x27);
      EXPECT_EQ(Word(p, 2), serial);
      answers.emplace_back(p[4], p[5]);
    }
  }
  return answers;
}

// What a finished command answers: type 2 repeating each symbol, then one type 1 with the result,
// which is kSymbolEnd when it was carried out and kSymbolIdle when it was cancelled.
std::vector<std::pair<int, int>> Confirmations(const std::vector<uint8_t>& symbols, int result) {
  std::vector<std::pair<int, int>> answers;
  for (uint8_t symbol : symbols) answers.emplace_back(2, symbol);
  answers.emplace_back(1, result);
  return answers;
}

TEST(WirelessSensorModel, VoltageCommandsAreCarriedOutOnTheWQ03V2AloneAndCancelledElsewhere) {
  // A command is its code, the number of data bytes and the data, here 0xF2 with none.
  const std::vector<uint8_t> higher = Symbols({0xF2, 0x00});
  ASSERT_EQ(higher, (std::vector<uint8_t>{16, 2, 15, 0, 33, 0, 54}));
  for (uint8_t model : {kWQ03, kWQ03V2, kWQ05, kWQM02, kWQM02V2, kWQM02V3}) {
    SCOPED_TRACE(SensorModelName(model));
    TWirelessSensorState s = WirelessSensorState(model, 300, 1);
    TWirelessSensorModel sensor(s);
    bool carried = model == kWQ03V2;
    // A sensor that does not know the command still confirms its symbols one by one; the refusal
    // shows in the final answer alone.
    EXPECT_EQ(Show(sensor, higher, 300), Confirmations(higher, carried ? kSymbolEnd : kSymbolIdle));
    EXPECT_FALSE(sensor.InCommand());
    ASSERT_EQ(s.Commands.size(), 1u);
    EXPECT_EQ(s.Commands[0].Code, 0xF2);
    EXPECT_EQ(s.Commands[0].CarriedOut, carried);
    EXPECT_EQ(s.VoltageSteps, carried ? 1 : 0);
    Show(sensor, {kSymbolIdle}, 300);
    Show(sensor, Symbols({0xF3, 0x00}), 300);
    // 0xF3 takes back the step of 0xF2 on the WQ-03V2. On the other models neither is carried out,
    // and the count stays at 0.
    EXPECT_EQ(s.VoltageSteps, 0);
  }
}

TEST(WirelessSensorModel, SerialNumberAndScaleCommandsChangeWhatTheSensorKeeps) {
  TWirelessSensorState s = WirelessSensorState(kWQ03, 77, 1);
  TWirelessSensorModel sensor(s);
  const std::vector<uint8_t> serial = Symbols({0xF1, 0x02, 0xD2, 0x04});
  // Serial number 1234 is 0x04D2, sent as 0xD2, 0x04 with the low nibble of each byte first: 2,
  // 13, 4, 0.
  ASSERT_EQ(serial, (std::vector<uint8_t>{16, 1, 15, 2, 0, 2, 13, 4, 0, 54}));
  EXPECT_EQ(Show(sensor, serial, 77), Confirmations(serial, kSymbolEnd)) << "answered under the old serial number";
  EXPECT_EQ(s.Serial, 1234);
  EXPECT_EQ(Word(sensor.NextPacket(kLeds), 2), 1234) << "the new serial number from now on";

  Show(sensor, {kSymbolIdle}, 1234);
  // Four data bytes with the lowest first, hence 0x12345678.
  Show(sensor, Symbols({0xF0, 0x04, 0x78, 0x56, 0x34, 0x12}), 1234);
  EXPECT_EQ(s.CalibrationScale, 0x12345678u);
  Show(sensor, {kSymbolIdle}, 1234);
  EXPECT_EQ(Show(sensor, Symbols({0xF0, 0x02, 0x01, 0x02}), 1234).back(), std::make_pair(1, int{kSymbolIdle}))
      << "a scale of two bytes is cancelled";
  EXPECT_EQ(s.CalibrationScale, 0x12345678u);
  // The cancelled command is recorded too, marked as not carried out.
  ASSERT_EQ(s.Commands.size(), 3u);
  EXPECT_EQ(s.Commands[0].Data, (std::vector<uint8_t>{0xD2, 0x04}));
  EXPECT_FALSE(s.Commands[2].CarriedOut);
}

TEST(WirelessSensorModel, IdleAbandonsACommandAndIsNeverConfirmed) {
  TWirelessSensorState s = WirelessSensorState(kWQ03, 5, 1);
  TWirelessSensorModel sensor(s);
  // The end symbol 54 has no effect here either, as no command was started.
  EXPECT_TRUE(Show(sensor, {4, 7, kSymbolIdle, 54}, 5).empty()) << "outside a command only 16 counts";
  // Four symbols shown and two confirmed. The second 1 passes unnoticed, which is why a real
  // command puts 33 between equal nibbles.
  EXPECT_EQ(Show(sensor, {16, 1, 1, kSymbolIdle}, 5), (std::vector<std::pair<int, int>>{{2, 16}, {2, 1}}))
      << "the same pair again is no new symbol; idle is not confirmed";
  EXPECT_FALSE(sensor.InCommand());
  EXPECT_EQ(s.AbandonedCommands, 1u);
  // Without a new 16 these symbols count for nothing, so no command is recorded afterwards.
  EXPECT_TRUE(Show(sensor, {2, 54}, 5).empty()) << "the abandoned command does not go on";
  EXPECT_TRUE(s.Commands.empty());
}

// Here the sensors' packets pass through a controller and its targets, so a packet reaches the
// host only with the bus powered and a target in place that can hear the sensor. Tests read what
// arrived through TargetData and what the sensors did through Model.
class WirelessSensorNetworkTest : public ::testing::Test {
 protected:
  // A controller with a wireless target at 3, a biathlon target at 4 and a
  // blinker at 5; sensors run by hand unless `tickMs` is given.
  std::shared_ptr<TSimDevice> Plug(std::vector<TWirelessSensorState> sensors, uint32_t tickMs = 0,
                                   TBinding binding = TBinding::VendorDriver) {
    TDeviceState nc = NetworkControllerState(0x000E, 3, 6);
    nc.Targets[3] = NetworkTargetState(12, 5, 13);
    nc.Targets[4] = NetworkTargetState(18, 3, 11);
    nc.Targets[5] = NetworkTargetState(15, 1, 3);
    // The controller's state gets copies, so a test finds the changed sensors in the model's
    // Sensors() and not in the objects it passed in.
    nc.Sensors.assign(sensors.begin(), sensors.end());
    nc.SensorTickMs = tickMs;
    return fMachine.Plug(CreateDeviceModel(nc), {.Binding = binding});
  }

  // The cast to a reference throws if the device currently has another kind of model.
  static TNetworkControllerModel& Model(const TSimDevice& dev) {
    return dynamic_cast<TNetworkControllerModel&>(*dev.Model());
  }

  // The target-data packets pushed, without the status packets.
  static std::vector<TBytes> TargetData(TSeamHost& host) {
    std::vector<TBytes> data;
    for (TBytes& p : Packets(host.TakeBytes())) {
      // TakeBytes empties what has been received, so each call covers the time since the last one,
      // and packets of other kinds are dropped here.
      if (p[1] == 0x44) data.push_back(std::move(p));
    }
    return data;
  }

  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

TEST_F(WirelessSensorNetworkTest, SensorsSendThroughTheirTargetOnlyWhileItCanHearThem) {
  // The same run over both bindings: the packets must not depend on which way the host reaches the
  // controller.
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    SCOPED_TRACE(binding == TBinding::WinUsb ? "WinUSB" : "driver");
    TWirelessSensorState wq03 = WirelessSensorState(kWQ03, 1234, 3);
    TWirelessSensorState m01 = WirelessSensorState(kWQM01, 77, 4);
    // Twenty packets a second make two in the 100 ms of a run.
    m01.Rate = 20;
    TWirelessSensorState atBlinker = WirelessSensorState(kWQ05, 9, 5);
    auto dev = Plug({wq03, m01, atBlinker}, 0, binding);
    TSeamHost host(*dev);
    TNetworkControllerModel& model = Model(*dev);
    model.RunSensors(100);
    // What the sensors would have sent is not kept for later, or more than seven packets would
    // arrive after the power is on.
    EXPECT_TRUE(TargetData(host).empty()) << "no power on the bus";

    ASSERT_TRUE(PowerOn(host));
    model.RunSensors(100);  // 5 slots of the WQ-03, 2 of the WQ-M01
    std::vector<TBytes> data = TargetData(host);
    ASSERT_EQ(data.size(), 7u);
    for (const TBytes& p : data) {
      EXPECT_EQ(p[0], p.size());
      // Three bytes come before the sensor's packet, whose first byte has the length in its low
      // five bits: 14 + 3 = 17 for the WQ-03 and 22 + 3 = 25 for the WQ-M01.
      EXPECT_EQ(p[0], 3 + (p[3] & 0x1F)) << "the sensor packet fills the target-data packet";
    }
    EXPECT_EQ(TBytes(data[0].begin(), data[0].begin() + 7), (TBytes{17, 0x44, 0x23, 14, 2, 0xD2, 0x04}));
    // Index 5 is the WQ-M01's first packet, because the WQ-03's five come before it within one
    // run.
    EXPECT_EQ(TBytes(data[5].begin(), data[5].begin() + 7), (TBytes{25, 0x44, 0x24, 22, 0, 77, 0}));

    ASSERT_TRUE(model.DetachTarget(3));
    // Drops what has come in so far, so that the next count covers the following run alone.
    Packets(host.TakeBytes());
    model.RunSensors(100);
    EXPECT_EQ(TargetData(host).size(), 2u) << "the WQ-M01 alone: its target is there";
    // Still the five from before: slots that pass without the target are not counted as sent.
    EXPECT_EQ(model.Sensors()[0].PacketsSent, 5u);
    EXPECT_EQ(model.Sensors()[2].PacketsSent, 0u) << "a blinker hears nobody";

    // The call returns the sensor inside the model, so the rate set here takes effect. At 10 a
    // second it adds one packet to the WQ-M01's two.
    model.AddSensor(WirelessSensorState(kWQ02, 55, 4)).Rate = 10;
    model.RunSensors(100);
    EXPECT_EQ(TargetData(host).size(), 3u);
  }
}

// The host shows the symbols of the serial number command on the target;
// the sensor confirms each one as the host's next one is shown.
TEST_F(WirelessSensorNetworkTest, ASerialNumberCommandGoesThroughTheTargetsFrequencies) {
  TWirelessSensorState s = WirelessSensorState(kWQ03V2, 4321, 3);
  s.Rate = 0;  // nothing but answers
  auto dev = Plug({s});
  TSeamHost host(*dev);
  TNetworkControllerModel& model = Model(*dev);
  ASSERT_TRUE(PowerOn(host));
  Packets(host.TakeBytes());
  std::vector<uint8_t> symbols = Symbols({0xF1, 0x02, 0xE1, 0x10});
  std::vector<std::pair<int, int>> answers;
  for (uint8_t symbol : symbols) {
    auto [f1, f2] = FrequenciesOfSymbol(symbol);
    // The target takes frequencies in hundreds, so 3000 fits in a byte as 30.
    ASSERT_TRUE(TargetCommand(host, 3, {0x40, static_cast<uint8_t>(f1 / 100), static_cast<uint8_t>(f2 / 100)}));
    // No time passes, so no data slot comes due, but the sensors look at their targets and answer.
    model.RunSensors(0);
    // The answer's type and symbol, bytes 4 and 5 of the sensor's packet, lie three bytes further
    // on in the target-data packet.
    for (const TBytes& p : TargetData(host)) answers.emplace_back(p[7], p[8]);
  }
  EXPECT_EQ(answers, Confirmations(symbols, kSymbolEnd));
  EXPECT_EQ(model.Sensors()[0].Serial, 0x10E1);
  ASSERT_EQ(model.Sensors()[0].Commands.size(), 1u);
  EXPECT_TRUE(model.Sensors()[0].Commands[0].CarriedOut);
}

TEST_F(WirelessSensorNetworkTest, OnTheMachinesTimerSensorsSendByThemselves) {
  auto dev = Plug({WirelessSensorState(kWQ03, 1, 3)}, 5);
  TSeamHost host(*dev);
  ASSERT_TRUE(PowerOn(host));
  // A generous limit: the loop ends as soon as three packets are in, and a timer that never runs
  // fails the check below instead of hanging the test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t seen = 0;
  while (seen < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen += TargetData(host).size();
  }
  EXPECT_GE(seen, 3u);
  dev->Unplug();
  // Four ticks of 5 ms fit into this wait, so a timer run does fall after the unplug.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a run after the unplug finds the model gone
}

}  // namespace
}  // namespace tirlo::sim
