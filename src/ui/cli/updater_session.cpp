#include "ui/cli/updater_session.h"

#include "app/parameter_file.h"
#include "devices/common_tirlo_usb_device.h"
#include "platform/platform.h"
#include "ui/cli/exit_codes.h"
#include "ui/cli/interrupt_signal.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgOffer = kWmUser + 100;
constexpr uint32_t kMsgCheckUpdated = kWmUser + 103;
constexpr uintptr_t kInterruptTimer = 1;
constexpr uintptr_t kTimeoutTimer = 2;
constexpr uint32_t kInterruptPollMs = 50;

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
  if (!fHost.StartForm()) return kExitStartFailed;
  // The result may be known from the start-up already (devices present).
  std::optional<int> code = fHost.Run();
  fHost.StopForm();
  return code.value_or(kExitStartFailed);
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
    Finish(UpdatedResult());
  }
  return 0;
}

void TUpdaterSession::HandleOffer() {
  TForm1* form = fHost.Form();
  if (!form || !form->UpdateEnabled() || fHost.Ended()) return;
  TCommonTirloUsbDevice* device = form->ActiveDevice();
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
  if (device) fUpdating = device->SerialNum();
  // The Update button's click, as the window message that runs it.
  form->Window()->Post(kWmStartUpdate, 0, 0);
}

void TUpdaterSession::Offered(const TCommonTirloUsbDevice&, const TTirloUsbFirmware&) {
  fDeviceSeen = true;
  // Answered from the loop, not from inside the updater's inspection.
  if (!fOfferPosted) fOfferPosted = fWindow->Post(kMsgOffer, 0, 0);
}

void TUpdaterSession::Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) {
  fDeviceSeen = true;
  if (!fOptions.UpdateCommand) return;
  // Once an update is under way, other devices plugged in say nothing about it.
  if (fUpdating && !(device.SerialNum() == *fUpdating)) return;
  switch (verdict) {
    case TVerdict::UpToDate:
    case TVerdict::NewerThanImage:
      Finish(kExitUpToDate);
      break;
    case TVerdict::Usb30Rule:
      Finish(kExitNoUpdate);
      break;
    case TVerdict::NoImage:
      fView.Note("The embedded firmware set has no image for this device.");
      Finish(kExitNoUpdate);
      break;
    case TVerdict::Unidentified:
      fView.Note("The device's serial number could not be read, so it cannot be updated; replug it and try again.");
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
      // Checked once the updater has let go of the device object.
      fWindow->Post(kMsgCheckUpdated, 0, 0);
      break;
    case TUpdateOutcome::RestoreFailed:
      Finish(kExitNotRestored);
      break;
    case TUpdateOutcome::Failed:
      if (result.Reason == TUpdateFailure::KeyRefused) {
        Finish(kExitNotAccepted);
      } else if (result.Reason != TUpdateFailure::Disconnected && result.Reason != TUpdateFailure::BlockRejected) {
        Finish(kExitUpdateFailed);
      }
      // A bootloader that left during the blocks, or a refused block, is
      // written again when it is plugged back in: no result yet.
      break;
  }
}

// Whether the device that came back runs the image's firmware.
int TUpdaterSession::UpdatedResult() const {
  TForm1* form = fHost.Form();
  if (!form) return kExitUpdateFailed;
  std::optional<TSerialNum> wanted = fOptions.Serial ? fOptions.Serial : fUpdating;
  for (TCommonTirloUsbDevice* device : form->HeldDevices()) {
    if (wanted && !(device->SerialNum() == *wanted)) continue;
    const TTirloUsbFirmware* image = form->FindFirmware(device->DeviceDescriptor().idProduct, device->VersionHW());
    if (image && device->VersionFW() == image->VersionFW()) return kExitOk;
  }
  return kExitUpdateFailed;
}

}  // namespace tirlo
