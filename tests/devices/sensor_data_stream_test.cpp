/*
 * Tests how the optical sensor class turns received bytes into measured points. Helper functions
 * build frames and records byte by byte, and most tests push them into an unopened sensor object,
 * either as records or as plain bulk blocks, and then compare the points collected by a handler.
 * They cover cutting and resynchronising the stream, the geometry, scale and angle calculation,
 * overflow of the FIFO and amplitudes that are not finite. A smaller group runs on simulated
 * devices, for oscilloscope data and for the whole path from the device to the queue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "devices/phase_correction.h"
#include "devices/support/device_sim_fixture.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "platform/platform.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/sim_environment.h"

namespace tirlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first, whatever the byte order of the host: 400 = 0x190 becomes 90 01 00
// 00.
void PutLong(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 47-byte frame of the newer sensor.
Bytes Frame(uint32_t counter, std::array<float, 8> amps, uint8_t offScale = 0) {
  // The size comes from three 4-byte words (counter, sample counter, piezo index), the 2-byte
  // piezo level, eight 4-byte amplitudes and the off-scale byte: 12 + 2 + 32 + 1 = 47. The sample
  // counter is 400 times the frame counter, so a test can tell the two apart.
  Bytes f;
  PutLong(f, counter);
  PutLong(f, counter * 400);
  PutLong(f, 7);
  // The level is sent low byte first and reads back as 0x0134, so swapped bytes would show.
  f.push_back(0x34);
  f.push_back(0x01);
  for (float a : amps) {
    uint32_t bits;
    // Copying the bytes is the defined way to get at the bit pattern of a float; a pointer cast
    // would break the aliasing rules.
    std::memcpy(&bits, &a, 4);
    PutLong(f, bits);
  }
  f.push_back(offScale);
  return f;
}

// A 93-byte frame of the older sensors carrying `amp` per channel in the
// real part (two frames add up to the amplitude).
Bytes LegacyFrame(std::array<double, 8> amps, uint32_t pieso = 2000) {
  Bytes f;
  for (int c = 0; c < 4; ++c)
    for (int l = 0; l < 2; ++l) {
      // The frame runs channel by channel with both LEDs inside each channel, while amps lists all
      // four channels of LED 1 first, hence the index 4 * l + c. One frame carries half the
      // amplitude: 300 is sent as 15360000 and adds 150. The step through int32_t keeps negative
      // amplitudes defined, since converting a negative double straight to an unsigned type is
      // not.
      PutLong(f, static_cast<uint32_t>(static_cast<int32_t>(amps[4 * l + c] * 51200)));
      // The imaginary part is zero, so the phase is 0 and the tests can use the correction factor
      // get_K(0).
      PutLong(f, 0);
    }
  PutLong(f, pieso);
  // The fields so far take 64 + 4 = 68 bytes; the remaining 25 belong to the piezo bitmap and stay
  // zero.
  f.resize(93, 0);
  return f;
}

// A record is the id byte, a 4-byte length and the payload, so a 47-byte frame takes 52 bytes.
// Passing id or length overrides the correct value and makes a malformed record.
Bytes Record(const Bytes& payload, uint8_t id = 0x88, std::optional<uint32_t> length = {}) {
  Bytes r{id};
  PutLong(r, length.value_or(static_cast<uint32_t>(payload.size())));
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first four values belong to LED 1 and the last four to LED 2. Each LED sums to 800; LED 1
// lies off centre on the x axis only and LED 2 exactly at the centre.
const std::array<float, 8> kStrong{100, 100, 300, 300, 200, 200, 200, 200};

// A sensor object fed directly, as the reader paths feed it.
class SensorStreamTest : public ::testing::Test {
 protected:
  // The versions decide which stream format the sensor expects. Smoothing is off so that a point
  // does not depend on the points before it. A new sensor starts with fresh counters, but fPoints
  // is kept, so tests that call this in a loop clear it themselves.
  void Make(uint16_t hw, uint16_t fw) {
    fSensor = std::make_unique<TTirloSensorUsbDevice>("");
    fSensor->SetVersionHW(hw);
    fSensor->SetVersionFW(fw);
    fSensor->SetSmoothing(false);
    // The point is copied inside the handler, so the later checks do not depend on how long the
    // pointer stays valid.
    fSensor->SetOnNewPoint([this](TTirloSensorUsbDevice&, const TQueuedPoint_V1* p) { fPoints.push_back(*p); });
  }
  void Receive(const Bytes& b) { fSensor->DataReceived(b); }
  // DoData takes the block as it comes from the bulk pipe, without record headers; Receive goes
  // through DataReceived.
  void Bulk(const Bytes& b) { fSensor->DoData(b.data(), static_cast<uint32_t>(b.size())); }

  sim::TSimEnvironment fEnvironment;
  // The order of these members matters: they are destroyed in reverse, so the sensor goes before
  // the platform scope and the scope before the environment it points to.
  TPlatformScope fScope{nullptr, &fEnvironment};
  std::unique_ptr<TTirloSensorUsbDevice> fSensor;
  std::vector<TQueuedPoint_V1> fPoints;
};

TEST_F(SensorStreamTest, TwoRecordsGiveTwoPointsInOrder) {
  Make(5, 11);
  fEnvironment.SetTickCount(1234);
  Receive(Concat({Record(Frame(1, kStrong)), Record(Frame(2, kStrong, 0x04))}));
  ASSERT_EQ(fPoints.size(), 2u);
  EXPECT_EQ(fPoints[0].dwCounter, 1u);
  EXPECT_EQ(fPoints[1].dwCounter, 2u);
  EXPECT_EQ(fPoints[1].dwSampleCounter, 800u);
  EXPECT_EQ(fPoints[0].dwTick, 1234u);
  EXPECT_EQ(fPoints[0].mic, 0x134);
  EXPECT_EQ(fPoints[0].micidx, 7u);
  EXPECT_FALSE(fPoints[0].OffScale);
  EXPECT_TRUE(fPoints[1].OffScale);
  EXPECT_EQ(fPoints[1].OffScaleBits, 4u);
  EXPECT_EQ(fSensor->PacketCounter(), 2u);
  EXPECT_TRUE(fPoints[0].valid);
  EXPECT_EQ(fPoints[0].targetindex, 1);
}

TEST_F(SensorStreamTest, MalformedRecordsEndTheBlockWithADiagnostic) {
  Make(5, 11);
  // The second record is well formed but is lost too, because after a wrong id nothing tells where
  // the next record starts.
  Receive(Concat({Record(Frame(1, kStrong), 0x44), Record(Frame(2, kStrong))}));
  EXPECT_TRUE(fPoints.empty());
  // The second header claims 100 bytes but only 55 follow. The diagnostic names the claimed
  // length, not the length found.
  Bytes cut = Concat({Record(Frame(3, kStrong)), Record(Bytes(55, 0), 0x88, 100)});
  Receive(cut);
  ASSERT_EQ(fPoints.size(), 1u);  // the record before the broken one counts
  auto lines = fEnvironment.DebugLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "usb sensor: received bad packet, no id");
  EXPECT_EQ(lines[1], "usb sensor: received bad packet size: 100");
}

TEST_F(SensorStreamTest, PointGeometry) {
  Make(5, 11);
  // Without the angle the position is not rotated, so xmm and ymm are simply the centre times the
  // scale.
  fSensor->SetAngleOn(false);
  std::array<float, 8> weak = kStrong;
  // One channel at 19.5 is enough to make the point invalid, although LED 2 still sums to 619.5.
  weak[6] = 19.5f;
  Receive(Record(Frame(1, weak)));
  Receive(Record(Frame(2, kStrong)));
  ASSERT_EQ(fPoints.size(), 2u);
  EXPECT_FALSE(fPoints[0].valid);  // delivered all the same
  const TQueuedPoint_V1& p = fPoints[1];
  EXPECT_TRUE(p.valid);
  // LED 1 (100, 100, 300, 300): x = 400, y = 0, sum 800 -> x normalised 1000.
  EXPECT_DOUBLE_EQ(p.x[1], 1000);
  EXPECT_DOUBLE_EQ(p.y[1], 0);
  EXPECT_DOUBLE_EQ(p.sum[1], 800);
  EXPECT_DOUBLE_EQ(p.x[2], 0);
  // Index 0 holds both LEDs together: the position is the mean of 1000 and 0, the sum is 800 +
  // 800.
  EXPECT_DOUBLE_EQ(p.x[0], 500);
  EXPECT_DOUBLE_EQ(p.sum[0], 1600);
  EXPECT_DOUBLE_EQ(fSensor->RealLEDsDistance(), 1000);
  // Static scale 0.5, no rotation.
  EXPECT_DOUBLE_EQ(p.scale, 0.5);
  EXPECT_DOUBLE_EQ(p.xmm, 250);
  EXPECT_DOUBLE_EQ(p.ymm, 0);
}

TEST_F(SensorStreamTest, WeakTotalSignalLeavesThePositionUnscaled) {
  Make(5, 11);
  Receive(Record(Frame(1, {20, 20, 60, 60, 50, 50, 50, 50})));
  ASSERT_EQ(fPoints.size(), 1u);
  EXPECT_FALSE(fPoints[0].valid);  // LED 1 sums to 160
  // The difference 120 - 40 = 80 is left as it is. Normalising it would give 80 / 160 * 2000 =
  // 1000, the same as for a strong signal.
  EXPECT_DOUBLE_EQ(fPoints[0].x[1], 80);
}

TEST_F(SensorStreamTest, CalibrationGainsScaleAmplitudes) {
  Make(5, 11);
  TSensorCalibrationInfo info;
  // There is one gain per channel and it serves both LEDs, so the first gain doubles amp[0] from
  // 100 to 200 and amp[4] from 200 to 400.
  info.K = {2, 1, 1, 1};
  fSensor->SetCalibrationInfoValue(info);
  fSensor->SetUseCalibration(true);
  Receive(Record(Frame(1, kStrong)));
  ASSERT_EQ(fPoints.size(), 1u);
  EXPECT_DOUBLE_EQ(fPoints[0].amp[0], 200);
  EXPECT_DOUBLE_EQ(fPoints[0].amp[4], 400);
}

TEST_F(SensorStreamTest, DynamicScaleIgnoresATinySeparation) {
  Make(5, 11);
  // The target's LEDs are at (0, 91) and (0, -91), 182 apart. The dynamic scale is this distance
  // divided by the measured one.
  fSensor->SetDynamicTarget(0, 91, 0, -91);
  EXPECT_DOUBLE_EQ(fSensor->LedsDistance(), 182);
  // The two LEDs seen 0.1 apart.
  Receive(Record(Frame(1, {100, 100, 300, 300, 100.01f, 100.01f, 299.99f, 299.99f})));
  ASSERT_EQ(fPoints.size(), 1u);
  EXPECT_NEAR(fSensor->RealLEDsDistance(), 0.1, 0.01);
  // Dividing would give about 182 / 0.1 = 1820. The point carries 0 instead and the sensor keeps
  // its earlier scale of 0.5.
  EXPECT_EQ(fPoints[0].scale, 0);
  EXPECT_DOUBLE_EQ(fSensor->Scale(), 0.5);
  // A real separation sets the scale from it.
  Receive(Record(Frame(2, kStrong)));
  // The measured distance is 1000 again, so the scale is 182 / 1000.
  EXPECT_DOUBLE_EQ(fPoints[1].scale, 0.182);
}

TEST_F(SensorStreamTest, AngleIsTheMeasuredDirectionMinusTheTargets) {
  Make(5, 11);
  // The target's second LED lies in direction 170 degrees from its first. The measured direction
  // is 180 degrees, which leaves 10 degrees or 0.1745 radians.
  const double target = 170 * std::numbers::pi / 180;
  fSensor->SetTarget(0, 0, 100 * std::cos(target), 100 * std::sin(target));
  // LED 1 at (1000, 0), LED 2 at the centre: direction 180 degrees.
  Receive(Record(Frame(1, kStrong)));
  ASSERT_EQ(fPoints.size(), 1u);
  EXPECT_NEAR(fPoints[0].angle, 0.1745, 1e-4);
  EXPECT_NEAR(fSensor->Angle(), 0.1745, 1e-4);
  // The centre (500, 0) is turned back by the angle, giving (500 * c, -500 * s), and then
  // multiplied by the static scale 0.5.
  const double c = std::cos(fPoints[0].angle), s = std::sin(fPoints[0].angle);
  EXPECT_NEAR(fPoints[0].xmm, 0.5 * (500 * c), 1e-9);
  EXPECT_NEAR(fPoints[0].ymm, 0.5 * (-500 * s), 1e-9);
}

TEST_F(SensorStreamTest, SkipFramesKeepsOnlyTheNewest) {
  Make(5, 11);
  fSensor->SetSkipFrames(true);
  Bytes five;
  // All five frames go into one block, so they are waiting together when the sensor looks for the
  // newest one.
  for (uint32_t i = 1; i <= 5; ++i) five = Concat({five, Record(Frame(i, kStrong))});
  Receive(five);
  ASSERT_EQ(fPoints.size(), 1u);
  EXPECT_EQ(fPoints[0].dwCounter, 5u);
}

TEST_F(SensorStreamTest, PointsAreQueuedWithoutAHandler) {
  Make(5, 11);
  fSensor->SetOnNewPoint(nullptr);
  Receive(Concat({Record(Frame(1, kStrong)), Record(Frame(2, kStrong))}));
  auto points = fSensor->GetPoints();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].dwCounter, 2u);
  // GetPoints hands the queue over and leaves it empty, so a second call returns nothing until new
  // frames arrive.
  EXPECT_TRUE(fSensor->GetPoints().empty());
  // With storing off and no handler a point goes nowhere, and the queue must not grow.
  fSensor->SetStorePoints(false);
  Receive(Record(Frame(3, kStrong)));
  EXPECT_TRUE(fSensor->GetPoints().empty());
}

TEST_F(SensorStreamTest, BulkBlocksOfTheNewerSensor) {
  Make(5, 11);
  Bulk(Concat({Frame(1, kStrong), Frame(2, kStrong)}));
  EXPECT_EQ(fPoints.size(), 2u);
  Bulk(Bytes(20, 0));  // not whole frames: dropped
  // The 20 bytes must not stay in the FIFO: as a partial frame they would shift this frame and
  // those after it.
  Bulk(Frame(3, kStrong));
  ASSERT_EQ(fPoints.size(), 3u);
  EXPECT_EQ(fPoints[2].dwCounter, 3u);
  // Other payload sizes of the record path are skipped.
  Receive(Record(Bytes(40, 1)));
  Receive(Record(Frame(4, kStrong)));
  ASSERT_EQ(fPoints.size(), 4u);
  EXPECT_EQ(fPoints[3].dwCounter, 4u);
}

TEST_F(SensorStreamTest, OlderSensorAssemblesPiecesOf63And30) {
  struct Path {
    uint16_t fw;
    bool bulk;
  } paths[] = {{10, false}, {10, true}, {5, true}};
  for (const Path& path : paths) {
    fPoints.clear();
    Make(3, path.fw);
    Bytes frame = LegacyFrame({100, 100, 300, 300, 200, 200, 200, 200});
    // The older sensor's 93 bytes arrive as two pieces of 63 and 30, and a frame counts only when
    // both have come in this order.
    Bytes first(frame.begin(), frame.begin() + 63), second(frame.begin() + 63, frame.end());
    auto send = [&](const Bytes& b) { path.bulk ? Bulk(b) : Receive(Record(b)); };
    send(first);
    EXPECT_TRUE(fPoints.empty());
    send(second);
    ASSERT_EQ(fPoints.size(), 1u) << path.fw << path.bulk;
    // Older frames carry no counter, so the sensor numbers them itself. Each path uses a new
    // sensor and starts at 1 again.
    EXPECT_EQ(fPoints[0].dwCounter, 1u);
    // A second piece alone after a broken first piece gives nothing; the
    // next whole frame is found again.
    send(Bytes(10, 0));
    send(second);
    EXPECT_EQ(fPoints.size(), 1u);
    send(first);
    send(second);
    EXPECT_EQ(fPoints.size(), 2u);
  }
}

TEST_F(SensorStreamTest, OlderSensorPointFromTwoFrames) {
  Make(3, 10);
  Bytes frame = LegacyFrame({100, 100, 300, 300, 200, 200, 200, 200});
  Receive(Concat({Record(Bytes(frame.begin(), frame.begin() + 63)), Record(Bytes(frame.begin() + 63, frame.end())),
                  Record(Bytes(frame.begin(), frame.begin() + 63)), Record(Bytes(frame.begin() + 63, frame.end()))}));
  ASSERT_EQ(fPoints.size(), 2u);
  // The first frame is added to an all-zero one: half the amplitude.
  TPhaseCorrection pc1(24);
  EXPECT_NEAR(fPoints[0].amp[2], 150 * pc1.get_K(0), 1e-4);
  EXPECT_NEAR(fPoints[1].amp[2], 300 * pc1.get_K(0), 1e-4);
  EXPECT_EQ(fPoints[1].phase[2], 0);
  EXPECT_TRUE(fPoints[1].valid);
  // The piezo word 2000 is divided by 200.
  EXPECT_DOUBLE_EQ(fPoints[1].mic, 10);
  // The correction factor is the same in all channels at phase 0, so it cancels out in the
  // normalised position.
  EXPECT_NEAR(fPoints[1].x[1], 1000, 1e-9);
  EXPECT_EQ(fPoints[1].dwCounter, 2u);
}

TEST_F(SensorStreamTest, RawStreamOfOldFirmwareResynchronises) {
  Make(2, 9);
  Bytes frame = LegacyFrame({100, 100, 300, 300, 200, 200, 200, 200});
  Receive(frame);
  EXPECT_EQ(fPoints.size(), 1u);
  // A frame cut across two blocks is lost: the second block starts a frame.
  Receive(Bytes(frame.begin(), frame.begin() + 40));
  // These 53 bytes are the rest of the frame, but they are read as the start of a new one and are
  // too few, so no point comes of them.
  Receive(Bytes(frame.begin() + 40, frame.end()));
  EXPECT_EQ(fPoints.size(), 1u);
  // 50 stray bytes, then a whole frame: the stray bytes are dropped.
  Receive(Bytes(50, 0x77));
  Receive(Concat({frame, frame}));
  // Both frames of the last block count, which makes three points in all. The third has the full
  // amplitude because the frame added to it was a whole one with the same values.
  ASSERT_EQ(fPoints.size(), 3u);
  EXPECT_NEAR(fPoints[2].amp[2], 300 * TPhaseCorrection(24).get_K(0), 1e-4);
}

TEST_F(SensorStreamTest, OlderFramesDivideThePiezoValueExactly) {
  Make(3, 10);
  // 2150 / 200 is 10.75, whereas integer division would give 10. The default of 2000 used
  // elsewhere divides evenly and could not show the difference.
  Bytes frame = LegacyFrame({100, 100, 300, 300, 200, 200, 200, 200}, 2150);
  Receive(Concat({Record(Bytes(frame.begin(), frame.begin() + 63)), Record(Bytes(frame.begin() + 63, frame.end()))}));
  ASSERT_EQ(fPoints.size(), 1u);
  EXPECT_DOUBLE_EQ(fPoints[0].mic, 10.75);
}

// A block that cannot fit the 4096-byte FIFO keeps its newest whole frames;
// the older frames are dropped and counted, never cut into garbage points.
// Frames already waiting when a record no longer fits are counted too.
TEST_F(SensorStreamTest, ABlockLargerThanTheFifoDropsWholeFrames) {
  enum class TPath { Bulk, Raw, Records };
  // For plain blocks the kept number is the whole frames that fit: 4096 / 47 gives 87 and 4096 /
  // 93 gives 44. Records enter one by one: 87 frames are waiting when the 88th does not fit, they
  // are dropped and counted, and the 13 from there on remain.
  struct Case {
    const char* name;
    uint16_t hw, fw;
    TPath path;
    uint32_t frames, points, dropped;
  } cases[] = {
      {"newer sensor, bulk", 5, 11, TPath::Bulk, 100, 87, 13},
      {"newer sensor, records", 5, 11, TPath::Records, 100, 13, 87},
      {"older sensor, raw stream", 2, 9, TPath::Raw, 50, 44, 6},
  };
  const Bytes legacy = LegacyFrame({100, 100, 300, 300, 200, 200, 200, 200});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fPoints.clear();
    Make(c.hw, c.fw);
    Bytes block;
    for (uint32_t i = 1; i <= c.frames; ++i) {
      Bytes frame = c.hw >= 5 ? Frame(i, kStrong) : legacy;
      block = Concat({block, c.path == TPath::Records ? Record(frame) : frame});
    }
    c.path == TPath::Bulk ? Bulk(block) : Receive(block);
    ASSERT_EQ(fPoints.size(), c.points);
    EXPECT_EQ(fSensor->DroppedFrames(), c.dropped);
    for (size_t i = 0; i < fPoints.size(); ++i) {
      const TQueuedPoint_V1& p = fPoints[i];
      if (c.hw >= 5) {
        // The kept frames must be the newest and without gaps. In the bulk case the first counter
        // is 100 - 87 + 1 = 14.
        EXPECT_EQ(p.dwCounter, c.frames - c.points + 1 + i);
        EXPECT_TRUE(p.valid);
        EXPECT_DOUBLE_EQ(p.x[1], 1000);
      } else {
        // The first kept frame is added to an all-zero one: half the amplitude.
        double expected = (i == 0 ? 150 : 300) * TPhaseCorrection(24).get_K(0);
        EXPECT_NEAR(p.amp[2], expected, 1e-4) << i;
      }
    }
  }
}

// In oscilloscope mode the unit is one 16-bit sample: an oversized block keeps
// its newest whole samples, so every sample delivered is one the sensor sent.
TEST_F(SensorStreamTest, AnOversizedOscilloscopeBlockDropsWholeSamples) {
  sim::TMachine machine;
  // This scope puts the machine in place of the fixture's environment for the rest of the test, so
  // the sensors open their devices on it.
  TPlatformScope scope(&machine);
  Bytes samples;
  // Each sample holds its own number, low byte first, so a delivered value tells where in the
  // block it came from and a shift by one byte would show.
  for (uint32_t i = 0; i < 2500; ++i) {
    samples.push_back(static_cast<uint8_t>(i));
    samples.push_back(static_cast<uint8_t>(i >> 8));
  }
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk" : "records");
    auto dev = machine.Plug(sim::CreateDeviceModel(sim::SensorState(5, 11)));
    TTirloSensorUsbDevice sensor(dev->Path());
    sensor.SetPollReads(false);
    ASSERT_TRUE(sensor.Open());
    ASSERT_TRUE(sensor.SetOscMode(true));
    std::vector<uint16_t> got;
    // The handler replaces the earlier content, so got holds the last frame delivered.
    sensor.SetOnOscData([&](TTirloSensorUsbDevice&, std::span<const uint16_t> d) { got.assign(d.begin(), d.end()); });
    if (bulk) sensor.DoData(samples.data(), static_cast<uint32_t>(samples.size()));
    else sensor.DataReceived(Record(samples));
    // 4094 of the 5000 bytes fit: samples 453 to 2499, of which the fifth
    // whole oscilloscope frame is delivered.
    ASSERT_EQ(got.size(), 400u);
    // 2047 samples are kept, which is five whole frames of 400 and 47 left over. The fifth frame
    // starts 4 * 400 = 1600 samples after sample 453.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 453 + 1600 + i) << i;
    // 2500 sent minus 2047 kept. In this mode the loss is counted in samples, so the frame counter
    // stays 0.
    EXPECT_EQ(sensor.DroppedSamples(), 453u);
    EXPECT_EQ(sensor.DroppedFrames(), 0u);
  }
}

// A NaN or infinite amplitude makes its own point invalid; the angle, scale
// and position filters go on with the next frame as if it had not come.
TEST_F(SensorStreamTest, ANonFiniteAmplitudeSpoilsOnlyItsOwnPoint) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    SCOPED_TRACE(bad);
    fPoints.clear();
    Make(5, 11);
    // With smoothing on, a bad value taken into a filter would carry over into later points, which
    // is what the test looks for.
    fSensor->SetSmoothing(true);
    fSensor->SetDynamicTarget(0, 91, 0, -91);
    // The reference gets the same frames except the spoiled one. It has no handler, so its points
    // are read from the queue.
    TTirloSensorUsbDevice reference("");
    reference.SetVersionHW(5);
    reference.SetDynamicTarget(0, 91, 0, -91);
    std::array<float, 8> spoiled = kStrong;
    spoiled[0] = bad;
    Receive(Record(Frame(1, kStrong)));
    Receive(Record(Frame(2, spoiled)));
    EXPECT_TRUE(std::isfinite(fSensor->Angle()));
    for (uint32_t i = 3; i < 8; ++i) Receive(Record(Frame(i, kStrong)));
    reference.DataReceived(Concat({Record(Frame(1, kStrong)), Record(Frame(3, kStrong)), Record(Frame(4, kStrong)),
                                   Record(Frame(5, kStrong)), Record(Frame(6, kStrong)), Record(Frame(7, kStrong))}));
    auto expected = reference.GetPoints();
    ASSERT_EQ(fPoints.size(), 7u);
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_FALSE(fPoints[1].valid);
    for (size_t i = 2; i < fPoints.size(); ++i) {
      const TQueuedPoint_V1& p = fPoints[i];
      EXPECT_TRUE(p.valid) << i;
      // The reference has no point for frame 2, so its index is one behind from there on.
      EXPECT_NEAR(p.angle, expected[i - 1].angle, 1e-9) << i;
      EXPECT_NEAR(p.xmm, expected[i - 1].xmm, 1e-6) << i;
      EXPECT_NEAR(p.ymm, expected[i - 1].ymm, 1e-6) << i;
    }
    EXPECT_TRUE(std::isfinite(fSensor->Scale()));
    EXPECT_TRUE(std::isfinite(fSensor->Angle()));
  }
}

TEST(PhaseCorrection, FactorsLieNear1002) {
  for (int f : {24, 28}) {
    TPhaseCorrection pc(f);
    for (float k : pc.Table()) EXPECT_NEAR(k, 1.002, 0.002) << f;
  }
  TPhaseCorrection pc(24);
  // index = round(angle * 2000 / pi) mod 1000
  EXPECT_EQ(pc.get_K(std::numbers::pi / 2), pc.Table()[0]);
  // 0.0016 * 2000 / pi is about 1.02 and rounds to 1. An angle just below a full turn rounds to
  // 4000, which must wrap to 0 and not run past the table.
  EXPECT_EQ(pc.get_K(0.0016), pc.Table()[1]);
  EXPECT_EQ(pc.get_K(2 * std::numbers::pi - 1e-9), pc.Table()[0]);
}

// The stream end to end: the simulated sensor's frames through the driver
// read stream and through the WinUSB bulk pipe.
class SensorStreamSimTest : public test::TSimFixture,
                            public ::testing::WithParamInterface<std::tuple<sim::TBinding, uint16_t, uint16_t>> {};

TEST_P(SensorStreamSimTest, FramesBecomePoints) {
  auto [binding, hw, fw] = GetParam();
  auto dev = Plug(sim::SensorState(hw, fw), binding);
  TTirloSensorUsbDevice sensor(dev->Path());
  ASSERT_TRUE(sensor.Open());
  auto* model = dynamic_cast<sim::TOpticalSensorModel*>(dev->Model());
  ASSERT_TRUE(sensor.Start());
  model->SendFrames(3);
  // The packet counter shows that the frames have been processed, so the queue can be read without
  // a race.
  ASSERT_TRUE(PumpUntil([&] { return sensor.PacketCounter() == 3; }));
  auto points = sensor.GetPoints();
  ASSERT_EQ(points.size(), 3u);
  // The third point is checked because on older hardware the first is built from a single frame
  // and has half the amplitude.
  EXPECT_TRUE(points[2].valid);
  EXPECT_NEAR(points[2].amp[1], 1000, 5);

  std::vector<uint16_t> osc;
  int frames = 0;
  sensor.SetOnOscData([&](TTirloSensorUsbDevice&, std::span<const uint16_t> d) {
    osc.assign(d.begin(), d.end());
    ++frames;
  });
  ASSERT_TRUE(sensor.SetOscMode(true, 2));
  model->SendFrames(2);
  ASSERT_TRUE(PumpUntil([&] { return frames > 0 && osc.size() == 400 && sensor.OscMode(); }));
  EXPECT_EQ(osc[0], 2048 + 2 * 16);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, SensorStreamSimTest,
    ::testing::Combine(::testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                       ::testing::Values(uint16_t{5}, uint16_t{3}), ::testing::Values(uint16_t{9}, uint16_t{11})),
    [](const auto& info) {
      // Gives names such as WinUsb_hw5_fw11. GoogleTest allows only letters, digits and
      // underscores here, and the names must differ.
      return std::string(std::get<0>(info.param) == sim::TBinding::WinUsb ? "WinUsb" : "Driver") + "_hw" +
             std::to_string(std::get<1>(info.param)) + "_fw" + std::to_string(std::get<2>(info.param));
    });

TEST_F(SensorStreamTest, OscilloscopeDataWithoutHandlerIsDiscarded) {
  sim::TMachine machine;
  TPlatformScope scope(&machine);
  auto dev = machine.Plug(sim::CreateDeviceModel(sim::SensorState(5, 11)));
  TTirloSensorUsbDevice sensor(dev->Path());
  ASSERT_TRUE(sensor.Open());
  ASSERT_TRUE(sensor.SetOscMode(true));
  // 400 bytes are 200 samples, half of the 400 that make a frame.
  Bytes half(400, 1);
  sensor.DataReceived(Record(half));  // half a frame, no handler: dropped
  std::vector<uint16_t> got;
  sensor.SetOnOscData([&](TTirloSensorUsbDevice&, std::span<const uint16_t> d) { got.assign(d.begin(), d.end()); });
  sensor.DataReceived(Record(Bytes(400, 2)));
  // Had the first half been kept, these 400 bytes would have completed a frame and called the
  // handler.
  EXPECT_TRUE(got.empty());  // the first half did not stay
  sensor.DataReceived(Record(Bytes(400, 2)));
  ASSERT_EQ(got.size(), 400u);
  EXPECT_EQ(got[0], 0x0202);
  // Odd piece sizes break the sample alignment and are resynchronised.
  got.clear();
  sensor.DataReceived(Record(Bytes(401, 3)));
  sensor.DataReceived(Record(Bytes(800, 4)));
  ASSERT_EQ(got.size(), 400u);
  EXPECT_EQ(got[399], 0x0404);
}

}  // namespace
}  // namespace tirlo
