// Wireless sensor packets decoded through the network controller's
// target-data path, on the simulator with zero latency: blocks of
// target-data packets from sensors of several models (inverted and not)
// handed to the controller as its reader hands them over, each packet
// recognised in the sensor list, decoded and its points delivered to a
// handler. In packets per second, with the allocations per packet once the
// sensors exist.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/network_controller_model.h"
#include "support/allocation_counter.h"

namespace tirlo {
namespace {

std::unique_ptr<TTirloWireless> OpenNetwork(sim::TMachine& machine) {
  sim::TDeviceState device = sim::NetworkControllerState(0x0E, 3, 6);
  device.Targets[1] = sim::NetworkTargetState(12, 5, 13);
  device.Targets[2] = sim::NetworkTargetState(12, 5, 13);
  device.SensorTickMs = 0;  // no simulated sensors run beside the measurement
  auto dev = machine.Plug(sim::CreateDeviceModel(device), {.Binding = sim::TBinding::VendorDriver});
  auto controller = std::make_unique<TTirloWireless>(dev->Path());
  controller->SetPollReads(false);
  if (!controller->Open() || !controller->TurnPowerOn() || !controller->UpdateTargetsStatusTable(false))
    return nullptr;
  return controller;
}

// [L][0x44][index][flags][model][serial][content], inverted when asked.
void AppendPacket(std::vector<uint8_t>& block, uint8_t index, uint8_t model, uint16_t serial, bool inverted,
                  const std::vector<uint8_t>& content) {
  std::vector<uint8_t> sensor = {0, model, static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8)};
  sensor.insert(sensor.end(), content.begin(), content.end());
  sensor[0] = static_cast<uint8_t>(sensor.size() | (inverted ? 0x40 : 0));
  if (inverted)
    for (size_t i = 1; i < sensor.size(); ++i) sensor[i] = static_cast<uint8_t>(~sensor[i]);
  block.push_back(static_cast<uint8_t>(3 + sensor.size()));
  block.push_back(0x44);
  block.push_back(static_cast<uint8_t>(0x20 | index));
  block.insert(block.end(), sensor.begin(), sensor.end());
}

// Data packets of eight sensors of five models on two targets, their
// counters running, until the block is full.
std::vector<uint8_t> SensorBlock(int& packets) {
  std::vector<uint8_t> block;
  packets = 0;
  for (uint8_t counter = 0; block.size() + 8 * 32 < 4096; ++counter) {
    std::vector<uint8_t> m01 = {counter, 0x40};
    for (int w = 0; w < 8; ++w) {
      m01.push_back(static_cast<uint8_t>(0x10 + w));
      m01.push_back(0x17);
    }
    std::vector<uint8_t> wq03 = {static_cast<uint8_t>(counter & 0x7F), 0x27, 100, 0, 50, 0, 156, 255, 206, 255};
    std::vector<uint8_t> mic = wq03;
    mic.insert(mic.end(), {0x03, 90});
    std::vector<uint8_t> status = wq03;
    status.push_back(0);
    AppendPacket(block, 1, 0, 77, true, m01);
    AppendPacket(block, 1, 4, 78, false, m01);
    AppendPacket(block, 1, 2, 1234, false, wq03);
    AppendPacket(block, 2, 2, 1235, true, mic);
    AppendPacket(block, 2, 5, 2001, false, wq03);
    AppendPacket(block, 2, 6, 3001, true, wq03);
    AppendPacket(block, 1, 3, 4001, false, mic);
    AppendPacket(block, 2, 8, 4003, true, status);
    packets += 8;
  }
  return block;
}

void BM_SensorPackets(benchmark::State& state) {
  sim::TMachine machine;
  machine.SetRecordLimit(0);
  TPlatformScope scope(&machine);
  auto controller = OpenNetwork(machine);
  if (!controller || !controller->Targets(1) || !controller->Targets(2)) {
    state.SkipWithError("no wireless targets");
    return;
  }
  int packets = 0;
  std::vector<uint8_t> block = SensorBlock(packets);
  controller->DataReceived(block);  // the sensors are made here, once
  uint64_t points = 0;
  for (int i = 0; i < controller->SensorCount(); ++i)
    controller->Sensors(i)->SetOnNewPoint([&](TCustomWirelessSensor&, const TQueuedPoint_V1*) { ++points; });
  long allocations = bench::AllocationCount();
  for (auto _ : state) controller->DataReceived(block);
  allocations = bench::AllocationCount() - allocations;
  state.SetItemsProcessed(state.iterations() * packets);
  state.counters["sensors"] = controller->SensorCount();
  state.counters["points_per_packet"] =
      static_cast<double>(points) / static_cast<double>(state.iterations() * packets);
  state.counters["allocs_per_packet"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * packets);
  if (controller->SensorCount() != 8) state.SkipWithError("not every sensor was made");
}
BENCHMARK(BM_SensorPackets);

}  // namespace
}  // namespace tirlo
