// Optical sensor frames turned into points per second, for the newer 47-byte
// frames and the older 63 + 30 byte pieces, through the driver read stream
// and the WinUSB bulk path. Allocations made while processing are counted:
// the frame path allocates nothing; only the points queue grows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "devices/tirlo_sensor_usb_device.h"
#include "support/allocation_counter.h"

namespace tirlo {
namespace {

// Frames per delivered block: a block's records must fit the sensor's
// 4096-byte FIFO before they are processed.
constexpr int kFramesPerBlock = 40;

void PutLong(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutRecord(std::vector<uint8_t>& out, const uint8_t* payload, uint32_t size) {
  out.push_back(0x88);
  PutLong(out, size);
  out.insert(out.end(), payload, payload + size);
}

std::vector<uint8_t> NewFrame(uint32_t counter) {
  std::vector<uint8_t> f;
  PutLong(f, counter);
  PutLong(f, counter * 400);
  PutLong(f, 0);
  f.push_back(0);
  f.push_back(1);
  const float amps[8] = {100, 110, 300, 290, 200, 210, 190, 205};
  for (float a : amps) {
    uint32_t bits;
    std::memcpy(&bits, &a, 4);
    PutLong(f, bits);
  }
  f.push_back(0);
  return f;
}

std::vector<uint8_t> LegacyFrame(uint32_t n) {
  std::vector<uint8_t> f;
  for (int c = 0; c < 4; ++c)
    for (int l = 0; l < 2; ++l) {
      PutLong(f, static_cast<uint32_t>(5000000 + 100000 * c + 1000 * l + n % 7));
      PutLong(f, static_cast<uint32_t>(1000000 + 50000 * c));
    }
  PutLong(f, 2000);
  f.resize(93, 0);
  return f;
}

std::unique_ptr<TTirloSensorUsbDevice> MakeSensor(uint16_t hw, bool queue, long& points) {
  auto sensor = std::make_unique<TTirloSensorUsbDevice>("");
  sensor->SetVersionHW(hw);
  sensor->SetVersionFW(11);
  if (!queue)
    sensor->SetOnNewPoint([&points](TTirloSensorUsbDevice&, const TQueuedPoint_V1*) { ++points; });
  return sensor;
}

// One block of records holding kFramesPerBlock frames of the generation.
std::vector<uint8_t> RecordBlock(uint16_t hw) {
  std::vector<uint8_t> block;
  for (int i = 0; i < kFramesPerBlock; ++i) {
    if (hw >= 5) {
      auto f = NewFrame(i);
      PutRecord(block, f.data(), 47);
    } else {
      auto f = LegacyFrame(i);
      PutRecord(block, f.data(), 63);
      PutRecord(block, f.data() + 63, 30);
    }
  }
  return block;
}

// `frames`: the points the sensor actually made.
void Report(benchmark::State& state, long frames, long allocations) {
  state.SetItemsProcessed(frames);
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = frames ? double(allocations) / double(frames) : 0.0;
}

// Driver read stream: blocks of records. Arg 0: hardware, arg 1: queue points.
void BM_SensorDriverStream(benchmark::State& state) {
  const auto hw = static_cast<uint16_t>(state.range(0));
  const bool queue = state.range(1) != 0;
  long points = 0;
  auto sensor = MakeSensor(hw, queue, points);
  const std::vector<uint8_t> block = RecordBlock(hw);
  long queued = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    sensor->DataReceived(block);
    // The application fetches the points; the queue then grows anew.
    if (queue) queued += static_cast<long>(sensor->GetPoints().size());
  }
  Report(state, queue ? queued : points, bench::AllocationCount() - before);
}
BENCHMARK(BM_SensorDriverStream)
    ->ArgsProduct({{5, 3}, {0, 1}})
    ->ArgNames({"hw", "queue"});

// WinUSB bulk blocks: whole 47-byte frames, or the 63 and 30 byte pieces.
void BM_SensorBulk(benchmark::State& state) {
  const auto hw = static_cast<uint16_t>(state.range(0));
  long points = 0;
  auto sensor = MakeSensor(hw, false, points);
  std::vector<uint8_t> frames47;
  for (int i = 0; i < kFramesPerBlock; ++i) {
    auto f = NewFrame(i);
    frames47.insert(frames47.end(), f.begin(), f.end());
  }
  const std::vector<uint8_t> legacy = LegacyFrame(1);
  long before = bench::AllocationCount();
  for (auto _ : state) {
    if (hw >= 5) {
      sensor->DoData(frames47.data(), static_cast<uint32_t>(frames47.size()));
    } else {
      sensor->DoData(legacy.data(), 63);
      sensor->DoData(legacy.data() + 63, 30);
    }
  }
  Report(state, points, bench::AllocationCount() - before);
}
BENCHMARK(BM_SensorBulk)->Arg(5)->Arg(3)->ArgName("hw");

}  // namespace
}  // namespace tirlo
