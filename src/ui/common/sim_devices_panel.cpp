/*
 * Keeps one row for each device of a scenario and turns toggle calls into changes on the simulated
 * machine. A row's position in the run is looked up when first needed and then kept, so the
 * toggles and State work on the same object. Each toggle reads the current state and does the
 * opposite. State derives the captions and enabled flags from that same state, so it has to be
 * read again after a toggle to show the change.
 */
#include "ui/common/sim_devices_panel.h"

#include <fmt/format.h>

#include "firmware/product_catalog.h"
#include "sim/scenario/controller_frame.h"
#include "sim/scenario/network_targets.h"
#include "sim/scenario/scenario_run.h"

namespace tirlo {
namespace {

const char* KindName(sim::TDeviceKind kind) {
  switch (kind) {
    case sim::TDeviceKind::OpticalSensor: return "optical sensor";
    case sim::TDeviceKind::Trigger: return "trigger";
    case sim::TDeviceKind::PulseClip: return "pulse clip";
    case sim::TDeviceKind::PulsePolar: return "pulse (Polar)";
    case sim::TDeviceKind::TargetController: return "target controller";
    case sim::TDeviceKind::NetworkController: return "network controller";
  }
  return "device";
}

bool IsKind(const sim::TScenarioDevice* device, sim::TDeviceKind kind) { return device && device->State.Kind == kind; }

}  // namespace

TSimDevicesPanel::TSimDevicesPanel(sim::TScenarioRun& run) : fRun(run) {
  // Rows point into the scenario's own device list, so the run must outlive the panel and the list
  // must not be reallocated. The position starts null and is looked up later.
  for (const sim::TScenarioDevice& device : fRun.Scenario().Devices) fRows.push_back({&device, nullptr});
}

TSimDevicesPanel::~TSimDevicesPanel() = default;

std::string TSimDevicesPanel::Label(size_t row) const {
  if (row >= fRows.size()) return {};
  const sim::TScenarioDevice& device = *fRows[row].Device;
  return fmt::format("{} ({}, serial {})", device.Id, KindName(device.State.Kind), device.State.SerialNum.ToStr());
}

bool TSimDevicesPanel::HasFrame(size_t row) const {
  return row < fRows.size() && IsKind(fRows[row].Device, sim::TDeviceKind::TargetController);
}

bool TSimDevicesPanel::HasTargets(size_t row) const {
  return row < fRows.size() && IsKind(fRows[row].Device, sim::TDeviceKind::NetworkController);
}

std::vector<std::string> TSimDevicesPanel::TargetItems(size_t row) const {
  std::vector<std::string> items;
  if (!HasTargets(row)) return items;
  const auto& targets = fRows[row].Device->State.Targets;
  // Indexes count from 1, so the item at place 0 in the list is target 1. Empty indexes get an
  // item too, which keeps places and indexes in step.
  for (uint8_t index = 1; index <= kBusIndexes; ++index) {
    auto it = targets.find(index);
    items.push_back(it == targets.end() ? fmt::format("target {}", index)
                                        : fmt::format("target {} (product {}, serial {})", index,
                                                      it->second.ProductId, it->second.SerialNum.ToStr()));
  }
  return items;
}

// The scenario run plugs a device the first time; a device it never plugged
// is plugged here the same way, with its faults and rules.
std::shared_ptr<sim::TSimDevice> TSimDevicesPanel::PositionOf(TRow& row) {
  // Only a position that was found is kept; while the run has none, each call asks again, so a
  // device the scenario plugs later is picked up.
  if (!row.Position) row.Position = fRun.Position(row.Device->Id);
  return row.Position;
}

// Three cases act: never plugged, present, and absent with its model still there. A position that
// is neither present nor has a model is left alone, and State disables the button for it.
void TSimDevicesPanel::Toggle(size_t row) {
  if (row >= fRows.size()) return;
  TRow& r = fRows[row];
  auto position = PositionOf(r);
  if (!position) {
    r.Position = fRun.Plug(*r.Device);
  } else if (position->Present()) {
    position->Unplug();
  } else if (position->Model()) {
    position->Replug();
  }
}

void TSimDevicesPanel::ToggleFrame(size_t row) {
  if (!HasFrame(row)) return;
  auto position = PositionOf(fRows[row]);
  if (!position) return;
  const sim::TFrameState* frame = sim::ControllerFrame(*position);
  if (frame && frame->Attached) {
    sim::DetachFrame(*position);
  } else if (frame) {
    sim::AttachFrame(*position);
  } else {
    // A controller that came without a frame gets a plastic one, with the
    // factory key material of the scenario's bootloaders.
    sim::TFrameState plastic = sim::FrameState(kProductFramePlastic, 5);
    // The frame takes its key material from the row's scenario device, not from the state
    // FrameState returns.
    plastic.FactoryKey = fRows[row].Device->State.FactoryKey;
    plastic.FactoryTable = fRows[row].Device->State.FactoryTable;
    sim::AttachFrame(*position, plastic);
  }
}

void TSimDevicesPanel::ToggleTarget(size_t row, uint8_t index) {
  if (!HasTargets(row)) return;
  auto position = PositionOf(fRows[row]);
  const auto* targets = position ? sim::NetworkTargets(*position) : nullptr;
  // Null when the device has no position yet or the position offers no target table; there is
  // nothing to attach to then.
  if (!targets) return;
  auto it = targets->find(index);
  if (it != targets->end() && it->second.Attached) {
    sim::DetachTarget(*position, index);
  } else if (it != targets->end()) {
    // A detached target keeps its entry, so it is attached again as it was instead of being
    // replaced by a new one.
    sim::AttachTarget(*position, index);
  } else {
    // An empty index gets a wireless target 2 on older firmware, with the
    // factory key material of the scenario's bootloaders.
    sim::TNetworkTargetState target = sim::NetworkTargetState(kProductWirelessTarget, 5, 12);
    // The index goes into the serial number so that new targets on one controller differ: index 3
    // gives 0x43.
    target.SerialNum.b[7] = static_cast<uint8_t>(0x40 + index);
    target.FactoryKey = fRows[row].Device->State.FactoryKey;
    target.FactoryTable = fRows[row].Device->State.FactoryTable;
    sim::AttachTarget(*position, index, target);
  }
}

TSimDeviceRowState TSimDevicesPanel::State(size_t row, uint8_t index) {
  // What a row out of range gets: unplugged, with the plug button disabled and the other buttons
  // left at their defaults.
  TSimDeviceRowState state{"unplugged", {"Plug in", row < fRows.size()}, {}, {}};
  if (row >= fRows.size()) return state;
  auto position = PositionOf(fRows[row]);
  bool present = position && position->Present();
  // Absent without a model means between two enumerations, unlike an unplugged device, which keeps
  // its model. A device with no position at all is not moving, so it can be plugged in.
  bool moving = position && !present && !position->Model();
  state.State = present ? "plugged in" : moving ? "re-enumerating" : "unplugged";
  state.Plug = {present ? "Unplug" : "Plug in", !moving};
  if (HasFrame(row)) FillFrame(state, position.get(), present);
  if (HasTargets(row)) FillTarget(state, position.get(), index);
  return state;
}

void TSimDevicesPanel::FillFrame(TSimDeviceRowState& state, const sim::TSimDevice* position, bool present) const {
  const sim::TFrameState* frame = position ? sim::ControllerFrame(*position) : nullptr;
  // The frame can also be changed while the controller is unplugged, as long as its model exists.
  state.Frame = {frame && frame->Attached ? "Detach frame" : "Attach frame",
                 present || (position && position->Model())};
}

void TSimDevicesPanel::FillTarget(TSimDeviceRowState& state, const sim::TSimDevice* position, uint8_t index) const {
  const auto* targets = position ? sim::NetworkTargets(*position) : nullptr;
  bool attached = false;
  if (targets) {
    auto it = targets->find(index);
    attached = it != targets->end() && it->second.Attached;
  }
  // Enabled whenever there is a target table, even if this index is empty, since ToggleTarget then
  // creates a target.
  state.Target = {attached ? "Detach target" : "Attach target", targets != nullptr};
}

}  // namespace tirlo
