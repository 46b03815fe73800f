// Arbitrary blocks of packets at the network controller, as the driver's
// read stream, as WinUSB bulk blocks and as single target-data packets,
// with a wireless target, a blinker and a target bootloader on the bus and
// indexes without a target. Every target object the events announce is
// touched, so one used after its disconnect shows. The machine keeps no
// records, the bus's targets are fixed and the wireless sensors the input
// made are destroyed after it, so memory stays flat across inputs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "network/custom_485_target.h"
#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/network_controller_model.h"
#include "sim/sim_environment.h"

namespace {

using namespace tirlo;

void Touch(TCustom485Target& target) {
  if (target.Index() < 1 || target.Index() > 16 || target.SerialNum().b.size() != 8) std::abort();
}

struct TNetworks {
  sim::TMachine Machine;
  sim::TSimEnvironment Environment;
  TPlatformScope Scope{&Machine, &Environment};
  std::vector<std::unique_ptr<TTirloWireless>> Controllers;

  TNetworks() {
    Machine.SetRecordLimit(0);
    Environment.SetDebugLineLimit(0);
    for (sim::TBinding binding : {sim::TBinding::VendorDriver, sim::TBinding::WinUsb}) {
      sim::TDeviceState state = sim::NetworkControllerState(0x22, 4, 12);
      state.Targets[1] = sim::NetworkTargetState(12, 5, 13);
      state.Targets[2] = sim::NetworkTargetState(15, 1, 3);
      state.Targets[5] = sim::NetworkTargetState(20, 1, sim::kNoFirmware);
      auto dev = Machine.Plug(sim::CreateDeviceModel(state), sim::TPlugOptions{.Binding = binding});
      auto controller = std::make_unique<TTirloWireless>(dev->Path());
      controller->SetPollReads(false);
      if (!controller->Open() || !controller->TurnPowerOn()) std::abort();
      controller->SetOnTargetConnect([](TTirloWireless&, TCustom485Target& t) { Touch(t); });
      controller->SetOnTargetDisconnect([](TTirloWireless&, TCustom485Target& t) { Touch(t); });
      controller->SetOnOvercharge([](TCustomUsbDevice*) {});
      controller->UpdateTargetsStatusTable(true);
      Controllers.push_back(std::move(controller));
    }
  }
};

}  // namespace

// The first byte picks the controller and the path; the rest is cut into
// blocks, each prefixed by its length byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TNetworks* set = new TNetworks;  // kept for the whole run
  if (size == 0) return 0;
  TTirloWireless& controller = *set->Controllers[data[0] % set->Controllers.size()];
  int path = (data[0] >> 4) % 3;
  for (size_t pos = 1; pos < size;) {
    size_t n = std::min<size_t>(data[pos], size - pos - 1);
    std::span<const uint8_t> block(data + pos + 1, n);
    if (path == 0) controller.DataReceived(block);
    else if (path == 1) controller.BulkDataReceived(nullptr, 0x81, block);
    else controller.DoData(block.data(), static_cast<uint32_t>(block.size()));
    pos += n + 1;
  }
  for (int index = 1; index <= controller.NumTargets(); ++index)
    if (TCustom485Target* target = controller.Targets(index)) Touch(*target);
  controller.DestroyWirelessSensors();
  return 0;
}
