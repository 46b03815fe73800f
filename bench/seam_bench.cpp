// The floor under the USB layer's costs: one vendor request through the
// seam to the simulator with zero latency, in both transports, and the rate
// at which a worker thread can hand blocks synchronously to the main thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/machine.h"
#include "sim/scripted_model.h"

namespace tirlo {
namespace {

const TGUID kClass = GuidFromText("{11111111-2222-3333-4444-555555555555}");

std::shared_ptr<sim::TSimDevice> PlugEcho(sim::TMachine& machine, sim::TBinding binding) {
  auto model = std::make_unique<sim::TScriptedModel>(kClass, 0x1234, 0x0001);
  model->SetAnswer(0x10, {1, 2, 3, 4});
  return machine.Plug(std::move(model), {.Binding = binding});
}

// As the driver-mode plain request: overlapped, a fresh auto-reset event.
void BM_DriverVendorRequest(benchmark::State& state) {
  sim::TMachine machine;
  auto dev = PlugEcho(machine, sim::TBinding::VendorDriver);
  uint32_t error = 0;
  auto file = machine.OpenDeviceFile(dev->Path(), true, error);
  const uint8_t header[8] = {0x10, 0, 0, 0, 0, 0, 0, 0};
  uint8_t answer[4];
  for (auto _ : state) {
    TEvent done(false, false);
    TOverlapped ov;
    ov.Event = &done;
    uint32_t n = 0;
    uint32_t r = file->IoControl(0x222000, header, answer, n, &ov);
    if (r == kErrorIoPending) r = GetOverlappedResult(ov, n, true);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DriverVendorRequest);

void BM_WinUsbControlTransfer(benchmark::State& state) {
  sim::TMachine machine;
  auto dev = PlugEcho(machine, sim::TBinding::WinUsb);
  uint32_t error = 0;
  auto file = machine.OpenDeviceFile(dev->Path(), true, error);
  auto usb = machine.LoadWinUsb()->Initialize(*file, error);
  uint8_t answer[4];
  for (auto _ : state) {
    uint32_t n = 0;
    benchmark::DoNotOptimize(usb->ControlTransfer({0xC0, 0x10, 0, 0, 4}, answer, n));
  }
}
BENCHMARK(BM_WinUsbControlTransfer);

// Blocks sent by a worker and handled on the main thread, one at a time.
void BM_SyncHandBack(benchmark::State& state) {
  constexpr int kBlocks = 1000;
  auto loop = CreatePortableMessageLoop();
  int handled = 0;
  auto window = loop->CreateWindow([&](uint32_t, uintptr_t, intptr_t) {
    ++handled;
    return intptr_t{0};
  });
  for (auto _ : state) {
    handled = 0;
    TEvent finished(true, false);
    std::thread worker([&] {
      for (int i = 0; i < kBlocks; ++i) window->Send(kWmUser, 0, 0);
      finished.Set();
    });
    TWaitable* objects[] = {&finished};
    while (loop->MsgWait(objects, kInfinite) != kWaitObject0) {
    }
    worker.join();
    if (handled != kBlocks) state.SkipWithError("blocks lost");
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_SyncHandBack)->UseRealTime();

}  // namespace
}  // namespace tirlo
