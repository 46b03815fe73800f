#include "app/update_flow.h"

#include "firmware/tirlo_usb_firmware.h"

namespace tirlo {

TUpdateFlow::TUpdateFlow(TFlowHost& host, std::unique_ptr<TCarrier> carrier, TWorkKey key)
    : fHost(host), fCarrier(std::move(carrier)), fKey(std::move(key)) {}

const TTirloUsbFirmware* TUpdateFlow::Image() const {
  return fHost.FindImage(fCarrier->ProductId(), fCarrier->VersionHW());
}

void TUpdateFlow::Switched(const TSerialNum& serial) {
  fSerial = serial;
  fAttempted = true;
  fState = TState::Switching;
  fHost.ArmDeadline(kSwitchDeadlineMs);
}

void TUpdateFlow::BootloaderArrived() {
  bool returning = fState == TState::Returning;
  fHost.ArmDeadline(0);
  fState = TState::Armed;
  if (!fCarrier->Identify(fHost)) return End(std::nullopt);
  fSerial = fCarrier->Serial();
  if (!fCarrier->Record().Decides) {
    TakeUp(true);
    return Arm();
  }
  const TTirloUsbFirmware* image = Image();
  if (!image) {
    Log("No firmware for this target");
    return End(TUpdateResult{TUpdateOutcome::Failed, TUpdateFailure::NoImage, 0, fSerial});
  }
  fImageVersion = image->VersionFW();
  // Back in its bootloader with a good flash after the restart: started again.
  if (returning && fCarrier->VersionFW() != 0xFFFF) return RestartAgain();
  Decide(*image);
}

void TUpdateFlow::Decide(const TTirloUsbFirmware& image) {
  uint16_t versionFW = fCarrier->VersionFW();
  if (versionFW == 0xFFFF) {
    Log("Restoring update...");
  } else if (image.VersionFW() > versionFW) {
    Log("Updating firmware...");
  } else if (fCarrier->Record().ValidatesUpToDate || fHost.StartsUpToDateBootloaders()) {
    Log("Validating...");
    TakeUp(false);
    fState = TState::Validating;
    fHost.ArmFlash(fCarrier->Record().TimerInterval);
    return;
  } else {
    Log("Firmware is up to date.");
    if (const TTirloTargetObject* object = fCarrier->Object())
      fHost.View().TargetVerdict(*object, versionFW > image.VersionFW() ? TVerdict::NewerThanImage : TVerdict::UpToDate);
    return End(std::nullopt);
  }
  TakeUp(true);
  Arm();
}

void TUpdateFlow::Arm() {
  fState = TState::Armed;
  fHost.ArmFlash(fCarrier->Record().TimerInterval);
}

void TUpdateFlow::Flash() {
  if (fState == TState::Validating) return ValidateAndStart();
  if (fState != TState::Armed) return;
  TBootloader* bootloader = fCarrier->Bootloader();
  if (!bootloader || !fCarrier->Reidentify(fHost)) return End(std::nullopt);
  fSerial = fCarrier->Serial();
  const TTirloUsbFirmware* image = Image();
  if (!image) {
    Log(fCarrier->Record().NoImageToFlash);
    return End(TUpdateResult{TUpdateOutcome::Failed, TUpdateFailure::NoImage, 0, fSerial});
  }
  fState = TState::Flashing;
  TFlashHooks hooks = fCarrier->StepHooks(fHost);
  hooks.Present = [this, bootloader] { return fCarrier->Bootloader() == bootloader; };
  TFlashResult result = TFlashingEngine(fHost.View(), *fCarrier->Record().Sequence).Run(*bootloader, *image, hooks);
  if (!result.Ok()) return End(TUpdateResult{TUpdateOutcome::Failed, result.Failure, result.SeamError, fSerial});
  // Gone between validation and the restart: it is rewritten when it returns.
  if (!hooks.Present()) return End(std::nullopt);
  fImageVersion = image->VersionFW();
  fFlashed = true;
  fState = TState::Returning;
  if (!fCarrier->Restart(fHost)) return RestartAgain();
  fHost.ArmDeadline(kReturnDeadlineMs);
}

// A bootloader whose flash holds firmware: a good flash is started, a bad
// one rewritten.
void TUpdateFlow::ValidateAndStart() {
  TBootloader* bootloader = fCarrier->Bootloader();
  if (!bootloader) return End(std::nullopt);
  if (!bootloader->ValidateFlash()) {
    Log("Need to rewrite flash.");
    Log("Restoring firmware");
    TakeUp(true);
    return Arm();
  }
  Log("Validate ok!");
  fState = TState::Returning;
  if (!fCarrier->Reconnect()) return RestartAgain();
  fHost.ArmDeadline(kReturnDeadlineMs);
}

// The object stayed in (or came back to) its bootloader after the restart:
// validated and started once more; after that it is left, and said so.
void TUpdateFlow::RestartAgain() {
  fHost.ArmDeadline(0);
  if (fRestartedAgain) {
    Log("The target did not start its new firmware. Please disconnect/connect and try again.");
    fHost.Requeue(fKey, true);
    return End(TUpdateResult{TUpdateOutcome::Failed, TUpdateFailure::DidNotStart, 0, fSerial});
  }
  fRestartedAgain = true;
  Log("Validating...");
  ValidateAndStart();
}

void TUpdateFlow::ObjectArrived(uint16_t versionFW) {
  if (fState != TState::Returning) return;
  TUpdateResult result = versionFW == fImageVersion
                             ? TUpdateResult{TUpdateOutcome::Succeeded, TUpdateFailure::None, 0, fSerial}
                             : TUpdateResult{TUpdateOutcome::Failed, TUpdateFailure::DidNotStart, 0, fSerial};
  // Only validated and started: the view is told no outcome.
  if (!fFlashed) {
    fHost.Record(result);
    return End(std::nullopt);
  }
  End(result);
}

void TUpdateFlow::Overdue() {
  if (fState == TState::Switching) {
    // The switch did not happen: the update has failed (a target is offered
    // again while present).
    fHost.Report(TUpdateResult{TUpdateOutcome::Failed, TUpdateFailure::EnterBootloader, 0, fSerial});
    if (fCarrier->Record().OffersAgain) fHost.Requeue(fKey, false);
    return End(std::nullopt);
  }
  if (fState != TState::Returning) return;
  if (fCarrier->Bootloader() && fCarrier->Record().Decides) return RestartAgain();
  End(std::nullopt);
}

void TUpdateFlow::Abandon() {
  fCarrier->Forget();
  if (!Done()) End(std::nullopt);
}

// Once per attempt: a validation that turns into a rewrite takes the
// bootloader up again, as a rewrite.
void TUpdateFlow::TakeUp(bool rewrite) {
  if (fAttempted || (!rewrite && fValidateTaken)) return;
  if (rewrite) fAttempted = true;
  else fValidateTaken = true;
  fHost.BootloaderTaken(rewrite);
}

void TUpdateFlow::End(std::optional<TUpdateResult> result) {
  fState = TState::Done;
  fHost.ArmDeadline(0);
  if (result) fHost.Report(*result);
  fHost.FlowEnded();
}

}  // namespace tirlo
