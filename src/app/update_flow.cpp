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
  fState = TState::Switching;
  fHost.ArmDeadline(kSwitchDeadlineMs);
}

void TUpdateFlow::BootloaderArrived() {
  bool returning = fState == TState::Returning;
  fHost.ArmDeadline(0);
  fState = TState::Armed;
  if (!fCarrier->Identify(fHost)) return End(std::nullopt);
  fSerial = fCarrier->Serial();
  if (!fCarrier->Record().Decides) return Arm();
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
  } else if (fCarrier->Record().ValidatesUpToDate) {
    Log("Validating...");
    fState = TState::Validating;
    fHost.ArmFlash(fCarrier->Record().TimerInterval);
    return;
  } else {
    Log("Firmware is up to date.");
    if (const TTirloTargetObject* object = fCarrier->Object())
      fHost.View().TargetVerdict(*object, versionFW > image.VersionFW() ? TVerdict::NewerThanImage : TVerdict::UpToDate);
    return End(std::nullopt);
  }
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
  if (!fFlashed) return End(std::nullopt);
  if (versionFW == fImageVersion) return End(TUpdateResult{TUpdateOutcome::Succeeded, TUpdateFailure::None, 0, fSerial});
  End(TUpdateResult{TUpdateOutcome::Failed, TUpdateFailure::DidNotStart, 0, fSerial});
}

void TUpdateFlow::Overdue() {
  if (fState == TState::Switching) {
    // The switch did not happen: a target is offered again while present.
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

void TUpdateFlow::End(std::optional<TUpdateResult> result) {
  fState = TState::Done;
  fHost.ArmDeadline(0);
  if (result) fHost.View().Finished(*result);
  fHost.FlowEnded();
}

}  // namespace tirlo
