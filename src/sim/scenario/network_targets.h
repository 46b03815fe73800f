#pragma once
// Putting targets on a simulated network controller's bus and taking them
// off, cutting a target's power and the bus's overcharge, by hand or by a
// scenario action, whatever the controller runs at the time: its
// application firmware tells the host, while in its USB bootloader the
// change waits (without power) for the controller's return.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "sim/machine.h"
#include "sim/models/network_target.h"
#include "sim/models/wireless_sensor_state.h"

namespace tirlo::sim {

// The targets of the network controller at `position` by bus index,
// attached or lying beside it; null when it is no network controller or is
// re-enumerating.
const std::map<uint8_t, TNetworkTargetState>* NetworkTargets(const TSimDevice& position);

// Puts `target` at bus `index`, or the target last taken off there when
// none is given. False when there is no network controller on the position
// now, the index is not 1-16, or there is nothing to put back.
bool AttachTarget(TSimDevice& position, uint8_t index, std::optional<TNetworkTargetState> target = std::nullopt);
// Takes the target at `index` off; false when there is none.
bool DetachTarget(TSimDevice& position, uint8_t index);
// The target at `index` loses power for a moment; false when none is
// attached or its bus has no power.
bool CutTargetPower(TSimDevice& position, uint8_t index);
// The controller reports an overcharge of its bus; false on one without
// overcharge detection or not running its application.
bool Overcharge(TSimDevice& position);

// The wireless sensors of the network controller at `position`, whatever it
// runs; null when it is no network controller or is re-enumerating.
const std::deque<TWirelessSensorState>* WirelessSensors(const TSimDevice& position);
// Moves the sensors' clock on by `ms` (TNetworkControllerModel::
// RunSensors); false when no network controller runs its application there.
bool RunSensors(TSimDevice& position, uint32_t ms);

}  // namespace tirlo::sim
