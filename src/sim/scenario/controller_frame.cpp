/*
 * Reads and changes the frame of a target controller through whichever model the position holds at
 * the moment. The application model is asked first and carries the change out itself; failing
 * that, the state held by the bootloader model is edited in place. With neither of them there, the
 * calls return null or false and change nothing.
 */
#include "sim/scenario/controller_frame.h"

#include "sim/models/target_controller_model.h"
#include "sim/models/usb_bootloader_model.h"
#include "sim/scenario/watched_model.h"

namespace tirlo::sim {
namespace {

// The controller's state while it sits in its USB bootloader.
TDeviceState* BootloaderState(const TSimDevice& position) {
  // This model also stands in for other kinds of device, so the kind in its state has to be
  // checked as well.
  auto* stub = dynamic_cast<TUsbBootloaderModel*>(InnerModel(position.Model()));
  return stub && stub->State().Kind == TDeviceKind::TargetController ? &stub->State() : nullptr;
}

TTargetControllerModel* Controller(const TSimDevice& position) {
  return dynamic_cast<TTargetControllerModel*>(InnerModel(position.Model()));
}

}  // namespace

const TFrameState* ControllerFrame(const TSimDevice& position) {
  if (auto* controller = Controller(position)) return controller->State().Frame ? &*controller->State().Frame : nullptr;
  if (auto* state = BootloaderState(position)) return state->Frame ? &*state->Frame : nullptr;
  return nullptr;
}

bool AttachFrame(TSimDevice& position, std::optional<TFrameState> frame) {
  if (auto* controller = Controller(position)) {
    if (!frame) return controller->AttachFrame();
    controller->AttachFrame(std::move(*frame));
    return true;
  }
  TDeviceState* state = BootloaderState(position);
  if (!state) return false;
  if (frame) {
    state->Frame = std::move(frame);
  } else {
    if (!state->Frame || state->Frame->Attached) return false;
    // A frame put back starts afresh, so StartMode picks its mode; a frame passed in keeps the
    // mode it came with.
    state->Frame->Mode = state->Frame->StartMode();
  }
  state->Frame->Attached = true;
  return true;
}

bool DetachFrame(TSimDevice& position) {
  if (auto* controller = Controller(position)) return controller->DetachFrame();
  TDeviceState* state = BootloaderState(position);
  if (!state || !state->Frame || !state->Frame->Attached) return false;
  state->Frame->Attached = false;
  return true;
}

}  // namespace tirlo::sim
