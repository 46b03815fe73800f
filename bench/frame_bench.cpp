// Host time per frame block: one 8-byte block written through the frame
// bootloader object and its controller, on the simulator with zero latency,
// in each transport. A frame image is 7136 such blocks.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "devices/tirlo_target_usb_device.h"
#include "firmware/firmware_records.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/target_controller_model.h"

namespace tirlo {
namespace {

void BM_FrameBlock(benchmark::State& state) {
  sim::TMachine machine;
  machine.SetRecordLimit(0);
  TPlatformScope scope(&machine);
  sim::TDeviceState device = sim::TargetControllerState(2, 8);
  device.Frame = sim::FrameState(11, sim::kNoFirmware);
  sim::TPlugOptions options;
  options.Binding = state.range(0) == 0 ? sim::TBinding::VendorDriver : sim::TBinding::WinUsb;
  auto dev = machine.Plug(sim::CreateDeviceModel(device), options);
  TTirloTargetUsbDevice controller(dev->Path());
  if (!controller.Open() || !controller.Stub()) {
    state.SkipWithError("no frame bootloader");
    return;
  }
  TTirloStubTargetObject& stub = *controller.Stub();
  // The bootloader takes the blocks in order after an erase and the
  // synchronisation block; a whole area written, it starts over.
  auto begin = [&stub] { return stub.EraseFlash() && stub.SetSynchro(TGOSTDataBlock{}); };
  if (!begin()) {
    state.SkipWithError("no erase");
    return;
  }
  const std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t offset = 0;
  for (auto _ : state) {
    if (!stub.WriteFlash(offset, block.data(), 8)) {
      state.SkipWithError("block refused");
      return;
    }
    offset = (offset + 8) % kMainMemorySize;
    if (offset == 0) {
      state.PauseTiming();
      bool begun = begin();
      state.ResumeTiming();
      if (!begun) {
        state.SkipWithError("no erase");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "driver" : "winusb");
}
BENCHMARK(BM_FrameBlock)->Arg(0)->Arg(1)->ArgName("winusb");

}  // namespace
}  // namespace tirlo
