#pragma once
// Hanging a frame on a simulated target controller and taking it off, by
// hand or by a scenario action, whatever the controller runs at the time:
// its application firmware tells the host, while in its USB bootloader the
// change waits for the controller's return.
#include <optional>

#include "sim/machine.h"
#include "sim/models/target_frame.h"

namespace tirlo::sim {

// The frame of the target controller at `position`, attached or lying
// beside it; null when it has none, is no controller, or is re-enumerating.
const TFrameState* ControllerFrame(const TSimDevice& position);

// Hangs `frame` on the controller, or the frame last taken off when none is
// given. False when there is no controller model on the position now (it
// is re-enumerating) or nothing to hang.
bool AttachFrame(TSimDevice& position, std::optional<TFrameState> frame = std::nullopt);
// Takes the attached frame off; false when there is none or no controller.
bool DetachFrame(TSimDevice& position);

}  // namespace tirlo::sim
