// Arbitrary event packets, WinUSB data blocks and driver read-stream blocks
// at the USB target controller, with a frame, a frame bootloader, a frame of
// a refused product or nothing attached. Every target object the events
// announce is touched, so one used after its disconnect shows. The machine
// keeps no records, so memory stays flat across inputs.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "devices/tirlo_target_usb_device.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/target_controller_model.h"
#include "sim/sim_environment.h"

namespace {

using namespace tirlo;

void Touch(TTirloTargetObject& target) {
  if (target.SerialNum().b.size() != 8 || target.idProduct() == 0) std::abort();
}

struct TControllers {
  sim::TMachine Machine;
  sim::TSimEnvironment Environment;
  TPlatformScope Scope{&Machine, &Environment};
  std::vector<std::unique_ptr<TTirloTargetUsbDevice>> Devices;

  TControllers() {
    Machine.SetRecordLimit(0);
    Environment.SetDebugLineLimit(0);
    const std::optional<sim::TFrameState> frames[] = {sim::FrameState(11, 5), sim::FrameState(6, sim::kNoFirmware),
                                                      sim::FrameState(8, 5), std::nullopt};
    for (sim::TBinding binding : {sim::TBinding::VendorDriver, sim::TBinding::WinUsb}) {
      for (const auto& frame : frames) {
        sim::TDeviceState state = sim::TargetControllerState(2, 8);
        state.Frame = frame;
        auto dev = Machine.Plug(sim::CreateDeviceModel(state), sim::TPlugOptions{.Binding = binding});
        auto controller = std::make_unique<TTirloTargetUsbDevice>(dev->Path());
        controller->SetPollReads(false);
        if (!controller->Open()) std::abort();
        controller->SetOnConnect([](TTirloTargetUsbDevice&, TTirloTargetObject& t) { Touch(t); });
        controller->SetOnDisconnect([](TTirloTargetUsbDevice&, TTirloTargetObject& t) { Touch(t); });
        controller->SetOnStubConnect([](TTirloTargetUsbDevice&, TTirloTargetObject& t) { Touch(t); });
        controller->SetOnStubDisconnect([](TTirloTargetUsbDevice&, TTirloTargetObject& t) { Touch(t); });
        Devices.push_back(std::move(controller));
      }
    }
  }
};

}  // namespace

// The first byte picks the controller and the path; the rest is cut into
// blocks, each prefixed by its length byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TControllers* set = new TControllers;  // kept for the whole run
  if (size == 0) return 0;
  TTirloTargetUsbDevice& controller = *set->Devices[data[0] % set->Devices.size()];
  int path = (data[0] >> 4) % 3;
  for (size_t pos = 1; pos < size;) {
    size_t n = std::min<size_t>(data[pos], size - pos - 1);
    const uint8_t* block = data + pos + 1;
    if (path == 0) controller.DoEvent(block, static_cast<uint32_t>(n));
    else if (path == 1) controller.DoData(block, static_cast<uint32_t>(n));
    else controller.DataReceived({block, n});
    pos += n + 1;
  }
  if (TTirloStdTargetObject* frame = controller.Frame()) Touch(*frame);
  if (TTirloStubTargetObject* stub = controller.Stub()) Touch(*stub);
  return 0;
}
