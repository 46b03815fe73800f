// The network controller's hot paths, on the simulator with zero latency:
// host time per target block (one 8-byte block through the target
// bootloader object and the controller, in each transport; a target image
// is 7136 such blocks), and the parser of the data the controller pushes,
// in packets per second, with the allocations it makes per packet.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "firmware/firmware_records.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/network_controller_model.h"
#include "support/allocation_counter.h"

namespace tirlo {
namespace {

// An opened controller whose bus holds `target` at index 1, powered and
// read into the target table; no reader thread.
std::unique_ptr<TTirloWireless> OpenNetwork(sim::TMachine& machine, sim::TBinding binding,
                                            const sim::TNetworkTargetState& target) {
  sim::TDeviceState device = sim::NetworkControllerState(0x0E, 3, 6);
  device.Targets[1] = target;
  auto dev = machine.Plug(sim::CreateDeviceModel(device), {.Binding = binding});
  auto controller = std::make_unique<TTirloWireless>(dev->Path());
  controller->SetPollReads(false);
  if (!controller->Open() || !controller->TurnPowerOn() || !controller->UpdateTargetsStatusTable(false))
    return nullptr;
  return controller;
}

void BM_NetworkTargetBlock(benchmark::State& state) {
  sim::TMachine machine;
  machine.SetRecordLimit(0);
  TPlatformScope scope(&machine);
  auto binding = state.range(0) == 0 ? sim::TBinding::VendorDriver : sim::TBinding::WinUsb;
  auto controller = OpenNetwork(machine, binding, sim::NetworkTargetState(12, 5, sim::kNoFirmware));
  auto* stub = controller ? dynamic_cast<TTargetStub*>(controller->Targets(1)) : nullptr;
  // The bootloader takes the blocks in order after an erase and the
  // synchronisation block; a whole area written, it starts over.
  auto begin = [stub] { return stub->EraseFlash() && stub->SetSynchro(TGOSTDataBlock{}); };
  if (!stub || !begin()) {
    state.SkipWithError("no target bootloader");
    return;
  }
  const std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t offset = 0;
  for (auto _ : state) {
    if (!stub->WriteFlashBlock(static_cast<uint16_t>(offset), block.data(), 8)) {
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
BENCHMARK(BM_NetworkTargetBlock)->Arg(0)->Arg(1)->ArgName("winusb");

// A block as the controller pushes it: target data from the wireless target
// (handed to the sensor intake), status tables that change nothing,
// overcharge packets and packets of an unknown id.
std::vector<uint8_t> MixedBlock(int& packets) {
  std::vector<uint8_t> block;
  packets = 0;
  const std::vector<uint8_t> targetData = {22, 0x44, 1, 19, 2, 0x34, 0x12, 7, 1, 2, 3, 4, 5, 6,
                                           7,  8,    9, 10, 11, 12, 13, 14};
  std::vector<uint8_t> status(18, 0);
  status[0] = 18;
  status[1] = 0x88;
  status[2] = 1;  // the target at index 1, as the table holds it
  const std::vector<uint8_t> overcharge = {3, 0xCC, 0};
  const std::vector<uint8_t> unknown = {4, 0x55, 1, 2};
  while (block.size() + 64 < 4096) {
    const std::vector<uint8_t>* order[] = {&targetData, &targetData, &status, &overcharge, &targetData, &unknown};
    for (const std::vector<uint8_t>* p : order) {
      block.insert(block.end(), p->begin(), p->end());
      ++packets;
    }
  }
  return block;
}

void BM_ReceivedDataParser(benchmark::State& state) {
  sim::TMachine machine;
  machine.SetRecordLimit(0);
  TPlatformScope scope(&machine);
  auto controller = OpenNetwork(machine, sim::TBinding::VendorDriver, sim::NetworkTargetState(12, 5, 13));
  if (!controller || !controller->Targets(1)) {
    state.SkipWithError("no wireless target");
    return;
  }
  int packets = 0;
  std::vector<uint8_t> block = MixedBlock(packets);
  long allocations = bench::AllocationCount();
  for (auto _ : state) controller->DataReceived(block);
  allocations = bench::AllocationCount() - allocations;
  state.SetItemsProcessed(state.iterations() * packets);
  state.counters["allocs_per_packet"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * packets);
  if (!controller->Targets(1)) state.SkipWithError("the target was lost");
}
BENCHMARK(BM_ReceivedDataParser);

}  // namespace
}  // namespace tirlo
