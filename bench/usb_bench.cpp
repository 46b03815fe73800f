// Host-side cost of the USB layer against the simulator with zero latency:
// one vendor control request through TCustomUsbDevice in each transport, and
// the rate at which a reader thread hands blocks to the main thread.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "common/guid.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scripted_model.h"
#include "usb/custom_usb_device.h"

namespace tirlo {
namespace {

const TGUID kBenchClass = GuidFromText("{6A1F3C10-0000-4000-8000-0000000000C3}");

class TCountingDevice : public TCustomUsbDevice {
 public:
  using TCustomUsbDevice::TCustomUsbDevice;
  ~TCountingDevice() override { Close(); }
  void DoData(const uint8_t*, uint32_t) override { ++fBlocks; }
  uint64_t fBlocks = 0;
};

struct TBenchRig {
  explicit TBenchRig(sim::TBinding binding, bool pollReads) {
    auto model = std::make_unique<sim::TScriptedModel>(kBenchClass, 0x1234, 0x0042);
    model->SetAnswer(0x10, {1, 2, 3, 4});
    sim::TPlugOptions options;
    options.Binding = binding;
    fDev = fMachine.Plug(std::move(model), options);
    fDevice = std::make_unique<TCountingDevice>(fDev->Path());
    fDevice->SetPollReads(pollReads);
  }
  sim::TMachine fMachine;
  TPlatformScope fScope{&fMachine};
  std::shared_ptr<sim::TSimDevice> fDev;
  std::unique_ptr<TCountingDevice> fDevice;
};

sim::TBinding Binding(const benchmark::State& state) {
  return state.range(0) == 0 ? sim::TBinding::VendorDriver : sim::TBinding::WinUsb;
}

void SetTransportLabel(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "driver" : "winusb"); }

// A 16-byte write, as one block of a flashing loop; the reader runs beside it
// as it does for real devices.
void BM_VendorRequestWrite(benchmark::State& state) {
  TBenchRig rig(Binding(state), true);
  if (!rig.fDevice->Open()) {
    state.SkipWithError("open failed");
    return;
  }
  const std::array<uint8_t, 16> block{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.fDevice->VendorRequestWrite(block.data(), 16, 0x20, 0, 0));
  }
  SetTransportLabel(state);
}
BENCHMARK(BM_VendorRequestWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_VendorRequestRead(benchmark::State& state) {
  TBenchRig rig(Binding(state), true);
  if (!rig.fDevice->Open()) {
    state.SkipWithError("open failed");
    return;
  }
  std::array<uint8_t, 4> answer{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.fDevice->VendorRequestRead(answer.data(), 4, 0x10, 0, 0));
  }
  SetTransportLabel(state);
}
BENCHMARK(BM_VendorRequestRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Blocks pushed by the device, each read as one block and handed over
// synchronously to the main thread, which pumps its messages.
void BM_ReaderDeliverySync(benchmark::State& state) {
  constexpr int kBatch = 256;
  constexpr uint32_t kPayload = 64;
  TBenchRig rig(Binding(state), true);
  // One driver packet per read, so that blocks and packets are the same.
  rig.fDevice->SetBufferSize(kPayload + 5);
  if (!rig.fDevice->Open()) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<uint8_t> payload(kPayload, 0x5A);
  uint64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) rig.fDev->Port().PushData(payload);
    target += kBatch;
    while (rig.fDevice->fBlocks < target) {
      Messages().ProcessMessages();
      if (rig.fDevice->fBlocks < target) Messages().WaitMessage(1);
    }
  }
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(rig.fDevice->fBlocks), benchmark::Counter::kIsRate);
  SetTransportLabel(state);
}
BENCHMARK(BM_ReaderDeliverySync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tirlo
