#include "ui/cli/updater_session.h"

#include "app/parameter_file.h"
#include "devices/common_tirlo_usb_device.h"
#include "devices/tirlo_target_object.h"
#include "platform/platform.h"
#include "ui/common/exit_codes.h"
#include "ui/cli/interrupt_signal.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgOffer = kWmUser + 100;
constexpr uint32_t kMsgCheckUpdated = kWmUser + 103;
constexpr uint32_t kMsgCheckIdle = kWmUser + 104;
constexpr uintptr_t kInterruptTimer = 1;
constexpr uintptr_t kTimeoutTimer = 2;
constexpr uintptr_t kFailedTimer = 3;
constexpr uint32_t kInterruptPollMs = 50;
// How long a failed target update waits for its object's removal to be
// reported before it counts as failed in place.
constexpr uint32_t kFailedSettleMs = 1000;

}  // namespace

TUpdaterSession::TUpdaterSession(TTerminalView& view, TSessionOptions options, TAppSettings settings,
                                 sim::TScenarioRun* scenario)
    : fView(view), fOptions(std::move(options)), fScenario(scenario), fHost(view, std::move(settings), scenario) {
  fWindow = Messages().CreateWindow(
      [this](uint32_t msg, uintptr_t wParam, intptr_t) { return WindowProc(msg, wParam); });
  fHost.AddListener(*this);
  if (fScenario) {
    fScenario->OnQuit = [this](int code) {
      if (code != 0) Finish(code);
      else Finish(fOptions.UpdateCommand ? (fDeviceSeen ? kExitTimeout : kExitNoDevice) : kExitOk);
    };
  }
}

TUpdaterSession::~TUpdaterSession() {
  fHost.StopForm();
  fHost.RemoveListener(*this);
  if (fScenario) fScenario->OnQuit = nullptr;
}

int TUpdaterSession::Run() {
  fWindow->SetTimer(kInterruptTimer, kInterruptPollMs);
  if (fOptions.UpdateCommand && fOptions.TimeoutMs > 0) fWindow->SetTimer(kTimeoutTimer, fOptions.TimeoutMs);
  if (!fHost.StartForm()) return kCliExitStartFailed;
  // The result may be known from the start-up already (devices present).
  std::optional<int> code = fHost.Run();
  fHost.StopForm();
  return code.value_or(kCliExitStartFailed);
}

void TUpdaterSession::Finish(int code) { fHost.End(code); }

intptr_t TUpdaterSession::WindowProc(uint32_t msg, uintptr_t wParam) {
  if (msg == kWmTimer && wParam == kInterruptTimer) {
    if (InterruptRequested()) Finish(kExitInterrupted);
  } else if (msg == kWmTimer && wParam == kTimeoutTimer) {
    fWindow->KillTimer(kTimeoutTimer);
    fView.Note("No result within the time allowed.");
    Finish(fDeviceSeen ? kExitTimeout : kExitNoDevice);
  } else if (msg == kMsgOffer) {
    fOfferPosted = false;
    HandleOffer();
  } else if (msg == kMsgCheckUpdated) {
    if (std::optional<int> code = UpdatedResult()) Finish(*code);
  } else if (msg == kMsgCheckIdle) {
    fIdleCheckPosted = false;
    if (TForm1* form = fHost.Form(); form && !fUpdating && !fSucceeded && !form->FlowRunning() &&
                                     form->PendingWork() == 0 && !form->UpdateEnabled())
      Finish(fIdleCode);
  } else if (msg == kWmTimer && wParam == kFailedTimer) {
    fWindow->KillTimer(kFailedTimer);
    // Still present after its update failed: it failed in place. One that
    // left has no result yet: it is rewritten when it returns.
    TForm1* form = fHost.Form();
    if (fFailedSerial && (!form || form->ObjectPresent(*fFailedSerial))) Finish(kExitUpdateFailed);
    fFailedSerial.reset();
  }
  return 0;
}

void TUpdaterSession::HandleOffer() {
  TForm1* form = fHost.Form();
  if (!form || !form->UpdateEnabled() || fHost.Ended()) return;
  // A target is offered nothing while its controller needs an update
  // itself, nor while another target of the network is offered.
  if (fOptions.UpdateCommand && fOptions.Serial && fOffered && !(*fOffered == *fOptions.Serial)) {
    if (fOfferedTarget)
      fView.Note("Another target of the controller is offered first: update " + fOffered->ToStr() +
                 ", then try again.");
    else
      fView.Note("The device that carries it needs an update first; update that device, then try again.");
    Finish(kExitNoUpdate);
    return;
  }
  bool accepted = fOptions.AssumeYes || fOptions.UpdateCommand;
  if (!accepted) {
    accepted = fView.Confirm("Update the firmware now?");
    if (InterruptRequested()) {
      Finish(kExitInterrupted);
      return;
    }
    if (!accepted) {
      fView.Note("The update was not started; run with --yes to accept it without asking.");
      Finish(kExitNotAccepted);
      return;
    }
  }
  if (fOffered) fUpdating = fOffered;
  // The Update button's click, as the window message that runs it.
  form->Window()->Post(kWmStartUpdate, 0, 0);
}

void TUpdaterSession::Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware&) {
  fOfferedTarget = false;
  OfferSeen(device.SerialNum());
}

void TUpdaterSession::TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware&) {
  fOfferedTarget = true;
  OfferSeen(target.SerialNum());
}

void TUpdaterSession::OfferSeen(const TSerialNum& serial) {
  fDeviceSeen = true;
  fOffered = serial;
  // Answered from the loop, not from inside the updater's inspection.
  if (!fOfferPosted) fOfferPosted = fWindow->Post(kMsgOffer, 0, 0);
}

void TUpdaterSession::Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) {
  Judged(device.SerialNum(), verdict);
}

void TUpdaterSession::TargetVerdict(const TTirloTargetObject& target, TVerdict verdict) {
  Judged(target.SerialNum(), verdict);
}

// Once an update is under way, or a device was chosen, other devices and
// targets say nothing about the result.
bool TUpdaterSession::Concerns(const TSerialNum& serial) const {
  const std::optional<TSerialNum>& wanted = fUpdating ? fUpdating : fOptions.Serial;
  return !wanted || serial == *wanted;
}

void TUpdaterSession::Judged(const TSerialNum& serial, TVerdict verdict) {
  fDeviceSeen = true;
  if (!fOptions.UpdateCommand || !Concerns(serial)) return;
  switch (verdict) {
    case TVerdict::UpToDate:
    case TVerdict::NewerThanImage:
      // An object under update is judged by its outcome (it comes back
      // described); without a chosen device, up to date counts once the
      // updater has nothing left to do (a bootloader may still wait).
      if (fUpdating) break;
      if (fOptions.Serial) {
        Finish(kExitUpToDate);
      } else {
        fIdleCode = kExitUpToDate;
        if (!fIdleCheckPosted) fIdleCheckPosted = fWindow->Post(kMsgCheckIdle, 0, 0);
      }
      break;
    case TVerdict::Usb30Rule:
      Finish(kExitNoUpdate);
      break;
    case TVerdict::NoImage:
      fView.Note("The embedded firmware set has no image for this device.");
      Finish(kExitNoUpdate);
      break;
    case TVerdict::InvalidImage:
      fView.Note("The embedded image for this device is damaged.");
      Finish(kExitNoUpdate);
      break;
    case TVerdict::Unidentified:
      fView.Note("The device's serial number or firmware version could not be read, so it cannot be updated; replug it and try again.");
      Finish(kExitNoUpdate);
      break;
  }
}

void TUpdaterSession::StepReached(const TSerialNum& serial, int step) {
  fDeviceSeen = true;
  // The bootloader tells which serial number is being updated.
  if (step == kStepStubIdentified && !fUpdating) fUpdating = serial;
}

void TUpdaterSession::Finished(const TUpdateResult& result) {
  fDeviceSeen = true;
  if (!fOptions.UpdateCommand) return;
  switch (result.Outcome) {
    case TUpdateOutcome::Succeeded:
      fSucceeded = true;
      fSucceededSerial = result.Serial;
      // Checked once the updater has let go of the device object.
      fWindow->Post(kMsgCheckUpdated, 0, 0);
      break;
    case TUpdateOutcome::RestoreFailed:
      Finish(kExitNotRestored);
      break;
    case TUpdateOutcome::Failed:
      if (result.Reason == TUpdateFailure::KeyRefused) {
        Finish(kExitNotAccepted);
      } else if (fOfferedTarget && result.Reason != TUpdateFailure::DidNotStart) {
        // A target, or its controller, that left during the blocks fails its
        // requests first; whether it left shows a moment later.
        fFailedSerial = result.Serial;
        fWindow->SetTimer(kFailedTimer, kFailedSettleMs);
      } else if (result.Reason != TUpdateFailure::Disconnected && result.Reason != TUpdateFailure::BlockRejected) {
        Finish(kExitUpdateFailed);
      }
      // A bootloader that left during the blocks, or a refused block, is
      // written again when it is plugged back in: no result yet.
      break;
  }
}

// Whether the device that came back runs the image's firmware; nothing
// while a target is still on its way back through its controller.
std::optional<int> TUpdaterSession::UpdatedResult() const {
  TForm1* form = fHost.Form();
  if (!form) return kExitUpdateFailed;
  std::optional<TSerialNum> wanted = fOptions.Serial ? fOptions.Serial : fUpdating;
  bool found = false;
  for (TCommonTirloUsbDevice* device : form->HeldDevices()) {
    if (wanted && !(device->SerialNum() == *wanted)) continue;
    found = true;
    const TTirloUsbFirmware* image = form->FindFirmware(device->DeviceDescriptor().idProduct, device->VersionHW());
    if (image && device->VersionFW() == image->VersionFW()) return kExitOk;
  }
  // A target's success is reported once it is seen running the image.
  if (!found && fSucceededSerial && fSucceededSerial->IsOk() && Concerns(*fSucceededSerial)) return kExitOk;
  if (!found && wanted) return std::nullopt;
  return kExitUpdateFailed;
}

}  // namespace tirlo
