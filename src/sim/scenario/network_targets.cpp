/*
 * Reads and changes the targets and wireless sensors of a network controller through whichever
 * model the position holds. Calls go to the application model when there is one; otherwise
 * attaching, detaching and the two lookups work directly on the state held by the bootloader
 * model. Cutting power, overcharge and running the sensors need the application model and return
 * false without it.
 */
#include "sim/scenario/network_targets.h"

#include "sim/models/network_controller_model.h"
#include "sim/models/usb_bootloader_model.h"
#include "sim/scenario/watched_model.h"

namespace tirlo::sim {
namespace {

// The controller's state while it sits in its USB bootloader.
TDeviceState* BootloaderState(const TSimDevice& position) {
  auto* stub = dynamic_cast<TUsbBootloaderModel*>(InnerModel(position.Model()));
  return stub && stub->State().Kind == TDeviceKind::NetworkController ? &stub->State() : nullptr;
}

TNetworkControllerModel* Controller(const TSimDevice& position) {
  return dynamic_cast<TNetworkControllerModel*>(InnerModel(position.Model()));
}

// Keeps the bootloader path from creating map entries for numbers that are no bus index: 0 and
// anything above kNumBusIndexes.
bool ValidIndex(uint8_t index) { return index >= 1 && index <= kNumBusIndexes; }

}  // namespace

const std::map<uint8_t, TNetworkTargetState>* NetworkTargets(const TSimDevice& position) {
  // The pointer leads into the model's own state, so fetch it again after anything that may
  // replace the model.
  if (auto* controller = Controller(position)) return &controller->State().Targets;
  if (auto* state = BootloaderState(position)) return &state->Targets;
  return nullptr;
}

bool AttachTarget(TSimDevice& position, uint8_t index, std::optional<TNetworkTargetState> target) {
  if (auto* controller = Controller(position)) {
    return target ? controller->AttachTarget(index, std::move(*target)) : controller->AttachTarget(index);
  }
  TDeviceState* state = BootloaderState(position);
  if (!state || !ValidIndex(index)) return false;
  // A new target starts as it is given, one put back from its flash.
  if (target) {
    // Without valid flash there is no application to start, so the bootloader mode overrides the
    // one given.
    if (!target->FlashValid()) target->Mode = TTargetMode::Bootloader;
    target->Attached = true;
    // This replaces a target already at the index, attached or not.
    state->Targets[index] = std::move(*target);
    return true;
  }
  auto it = state->Targets.find(index);
  if (it == state->Targets.end() || it->second.Attached) return false;
  it->second.Attached = true;
  it->second.Mode = it->second.StartMode();
  return true;
}

bool DetachTarget(TSimDevice& position, uint8_t index) {
  if (auto* controller = Controller(position)) return controller->DetachTarget(index);
  TDeviceState* state = BootloaderState(position);
  if (!state) return false;
  auto it = state->Targets.find(index);
  if (it == state->Targets.end() || !it->second.Attached) return false;
  // The entry stays in the map so that AttachTarget can later put the same target back.
  it->second.Attached = false;
  return true;
}

bool CutTargetPower(TSimDevice& position, uint8_t index) {
  auto* controller = Controller(position);
  return controller && controller->PowerCycleTarget(index);
}

bool Overcharge(TSimDevice& position) {
  auto* controller = Controller(position);
  return controller && controller->Overcharge();
}

const std::deque<TWirelessSensorState>* WirelessSensors(const TSimDevice& position) {
  if (auto* controller = Controller(position)) return &controller->State().Sensors;
  if (auto* state = BootloaderState(position)) return &state->Sensors;
  return nullptr;
}

bool RunSensors(TSimDevice& position, uint32_t ms) {
  auto* controller = Controller(position);
  if (!controller) return false;
  controller->RunSensors(ms);
  return true;
}

}  // namespace tirlo::sim
