#include "ui/cli/updater_session.h"

#include <array>

#include "devices/common_tirlo_usb_device.h"
#include "platform/platform.h"
#include "ui/cli/exit_codes.h"
#include "ui/cli/interrupt_signal.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgOffer = kWmUser + 100;
constexpr uint32_t kMsgCheckVerdict = kWmUser + 101;
constexpr uint32_t kMsgRestart = kWmUser + 102;
constexpr uint32_t kMsgCheckUpdated = kWmUser + 103;
constexpr uintptr_t kInterruptTimer = 1;
constexpr uintptr_t kTimeoutTimer = 2;
constexpr uint32_t kInterruptPollMs = 50;

// Lines after which the update has ended without the device coming back.
constexpr std::array<std::string_view, 10> kFailureLines = {
    "Cannot open USB device!",
    "Error: cannot save device parameters!",
    "Error: cannot open USB device!",
    "Error: cannot get STUB serial number! Try to replug device",
    "Error: cannot read STUB hardware info!",
    "Error: cannot load firmware from resource!",
    "Error erasing flash!",
    "Error: Set synchro failed!",
    "Error writing flash!",
    "Error! Try to replug usb device.",
};
constexpr std::string_view kStubPrefix = "Stub plugged in, serial number is ";

}  // namespace

TUpdaterSession::TUpdaterSession(TTerminalView& view, TSessionOptions options, TAppSettings settings,
                                 sim::TScenarioRun* scenario)
    : fView(view), fOptions(std::move(options)), fSettings(std::move(settings)), fScenario(scenario) {
  fWindow = Messages().CreateWindow(
      [this](uint32_t msg, uintptr_t wParam, intptr_t) { return WindowProc(msg, wParam); });
  fView.OnLogLine = [this](std::string_view line) { LineLogged(line); };
  fView.OnUpdateEnabled = [this](bool enabled) {
    // Answered from the loop, not from inside the updater's inspection.
    if (enabled && !fOfferPosted) fOfferPosted = fWindow->Post(kMsgOffer, 0, 0);
  };
  fView.OnError = [this](std::string_view) {
    fKeyRefused = true;
    if (fOptions.UpdateCommand) Finish(kExitNotAccepted);
  };
  if (fScenario) {
    fScenario->OnQuit = [this](int code) {
      if (code != 0) Finish(code);
      else Finish(fOptions.UpdateCommand ? (fDeviceSeen ? kExitTimeout : kExitNoDevice) : kExitOk);
    };
    fScenario->OnRestart = [this] { fWindow->Post(kMsgRestart, 0, 0); };
  }
}

TUpdaterSession::~TUpdaterSession() {
  fView.OnLogLine = nullptr;
  fView.OnUpdateEnabled = nullptr;
  fView.OnError = nullptr;
  if (fScenario) {
    fScenario->OnQuit = nullptr;
    fScenario->OnRestart = nullptr;
  }
}

int TUpdaterSession::Run() {
  fWindow->SetTimer(kInterruptTimer, kInterruptPollMs);
  if (fOptions.UpdateCommand && fOptions.TimeoutMs > 0) fWindow->SetTimer(kTimeoutTimer, fOptions.TimeoutMs);
  if (!StartForm()) return kExitStartFailed;
  for (;;) {
    // The result may be known from the start-up already (devices present).
    if (!fExitCode) {
      fInLoop = true;
      Messages().Run();
      fInLoop = false;
    }
    if (!fRestart || fExitCode) break;
    // The updater is stopped and started again, as after a crash.
    fRestart = false;
    StopForm();
    if (!StartForm()) return kExitStartFailed;
  }
  StopForm();
  return fExitCode.value_or(kExitOk);
}

bool TUpdaterSession::StartForm() {
  fOfferPosted = false;
  fKeyRefused = false;
  fForm = std::make_unique<TForm1>(fView, fSettings);
  if (fForm->FormCreate()) return true;
  fForm.reset();
  return false;
}

void TUpdaterSession::StopForm() {
  if (!fForm) return;
  fForm->FormClose();
  fForm.reset();
}

// Ends the loop; outside it (start-up, closing) only the status is kept, so
// no quit is left pending for a later loop.
void TUpdaterSession::Finish(int code) {
  if (!fExitCode) fExitCode = code;
  if (fInLoop) Messages().Quit(*fExitCode);
}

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
  } else if (msg == kMsgCheckVerdict) {
    CheckVerdict();
  } else if (msg == kMsgCheckUpdated) {
    Finish(UpdatedResult());
  } else if (msg == kMsgRestart && fInLoop) {
    fRestart = true;
    Messages().Quit(0);
  }
  return 0;
}

void TUpdaterSession::LineLogged(std::string_view line) {
  if (fScenario) fScenario->LineLogged(line);
  if (fOptions.UpdateCommand) WatchUpdate(line);
}

void TUpdaterSession::HandleOffer() {
  if (!fForm || !fForm->UpdateEnabled() || fExitCode) return;
  TCommonTirloUsbDevice* device = fForm->ActiveDevice();
  if (fOptions.UpdateCommand && fKeyRefused) return;
  bool accepted = fOptions.AssumeYes || fOptions.UpdateCommand;
  if (!accepted) {
    accepted = fView.Confirm("Update the firmware now?");
    if (InterruptRequested()) {
      Finish(kExitInterrupted);
      return;
    }
    if (!accepted && !fOptions.UpdateCommand) {
      fView.Note("The update was not started; run with --yes to accept it without asking.");
      Finish(kExitNotAccepted);
      return;
    }
  }
  if (device) fUpdating = device->SerialNum();
  // The Update button's click, as the window message that runs it.
  fForm->Window()->Post(kWmStartUpdate, 0, 0);
}

void TUpdaterSession::WatchUpdate(std::string_view line) {
  if (line.starts_with("Firmware version 0x")) {
    fDeviceSeen = true;
    fVerdictSeen = false;
    fWindow->Post(kMsgCheckVerdict, 0, 0);
  } else if (line.starts_with(kStubPrefix)) {
    fDeviceSeen = true;
    TSerialNum serial;
    if (!fUpdating && serial.FromStr(line.substr(kStubPrefix.size()))) fUpdating = serial;
  } else if (line == "Newer firmware found. To update click \"Update\" button") {
    fVerdictSeen = true;
  } else if (line == "Firmware is up to date.") {
    fVerdictSeen = true;
    Finish(kExitUpToDate);
  } else if (line == "Newer firmware found but you have device that may be") {
    fVerdictSeen = true;
    Finish(kExitNoUpdate);
  } else if (line == "SUCCESS! Firmware updated.") {
    // Checked once the updater has let go of the device object.
    fWindow->Post(kMsgCheckUpdated, 0, 0);
  } else if (line == "Cannot restore device parameters.") {
    Finish(kExitNotRestored);
  } else {
    for (std::string_view failure : kFailureLines) {
      if (line == failure) Finish(kExitUpdateFailed);
    }
  }
}

// After a description: no verdict line means the set has no image for it.
void TUpdaterSession::CheckVerdict() {
  if (!fVerdictSeen && fForm && !fForm->ActiveDevice()) {
    fView.Note("The embedded firmware set has no image for this device.");
    Finish(kExitNoUpdate);
  }
}

// Whether the device that came back runs the image's firmware.
int TUpdaterSession::UpdatedResult() const {
  if (!fForm) return kExitUpdateFailed;
  std::optional<TSerialNum> wanted = fOptions.Serial ? fOptions.Serial : fUpdating;
  for (TCommonTirloUsbDevice* device : fForm->HeldDevices()) {
    if (wanted && !(device->SerialNum() == *wanted)) continue;
    const TTirloUsbFirmware* image = fForm->FindFirmware(device->DeviceDescriptor().idProduct, device->VersionHW());
    if (image && device->VersionFW() == image->VersionFW()) return kExitOk;
  }
  return kExitUpdateFailed;
}

}  // namespace tirlo
