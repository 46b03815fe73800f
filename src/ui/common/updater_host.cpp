#include "ui/common/updater_host.h"

#include <algorithm>

#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgRestart = kWmUser + 300;

}  // namespace

TUpdaterHost::TUpdaterHost(TProgramView& view, TAppSettings settings, sim::TScenarioRun* scenario)
    : fView(view), fSettings(std::move(settings)), fScenario(scenario) {
  fWindow = Messages().CreateWindow([this](uint32_t msg, uintptr_t, intptr_t) { return WindowProc(msg); });
  fView.SetEventsListener(this);
  if (!fScenario) return;
  fView.OnLogLine = [this](std::string_view line) { fScenario->LineLogged(line); };
  // Asked for from a timer of the run, perhaps inside a flashing loop: the
  // request waits in the queue for the program's own loop.
  fScenario->OnRestart = [this] { Restart(); };
}

TUpdaterHost::~TUpdaterHost() {
  StopForm();
  fView.SetEventsListener(nullptr);
  fView.OnLogLine = nullptr;
  if (fScenario) fScenario->OnRestart = nullptr;
}

void TUpdaterHost::AddListener(TUpdaterEvents& listener) { fListeners.push_back(&listener); }

void TUpdaterHost::RemoveListener(TUpdaterEvents& listener) { std::erase(fListeners, &listener); }

bool TUpdaterHost::StartForm() {
  fForm = std::make_unique<TForm1>(fView, fSettings);
  if (fForm->FormCreate()) return true;
  fForm.reset();
  return false;
}

void TUpdaterHost::StopForm() {
  if (!fForm) return;
  fForm->FormClose();
  fForm.reset();
}

std::optional<int> TUpdaterHost::Run() {
  for (;;) {
    if (!fEnded && !fRestart) {
      fInLoop = true;
      int code = Messages().Run();
      fInLoop = false;
      if (!fEnded && !fRestart) fEnded = code;  // a Quit from elsewhere
    }
    if (fEnded) return fEnded;
    // The updater is stopped and started again, as after a crash.
    fRestart = false;
    StopForm();
    if (!StartForm()) return std::nullopt;
  }
}

// Outside the loop (start-up, closing) only the code is kept, so that no
// Quit is left pending for a later loop.
void TUpdaterHost::End(int code) {
  if (!fEnded) fEnded = code;
  if (fInLoop) Messages().Quit(*fEnded);
}

void TUpdaterHost::Restart() { fWindow->Post(kMsgRestart, 0, 0); }

intptr_t TUpdaterHost::WindowProc(uint32_t msg) {
  if (msg == kMsgRestart && !fEnded && !fRestart) {
    fRestart = true;
    if (fInLoop) Messages().Quit(0);
  }
  return 0;
}

void TUpdaterHost::Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) {
  for (TUpdaterEvents* listener : fListeners) listener->Offered(device, image);
}

void TUpdaterHost::Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) {
  for (TUpdaterEvents* listener : fListeners) listener->Verdict(device, verdict);
}

void TUpdaterHost::TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware& image) {
  for (TUpdaterEvents* listener : fListeners) listener->TargetOffered(target, image);
}

void TUpdaterHost::TargetVerdict(const TTirloTargetObject& target, TVerdict verdict) {
  for (TUpdaterEvents* listener : fListeners) listener->TargetVerdict(target, verdict);
}

void TUpdaterHost::BootloaderTaken(const TSerialNum& serial) {
  for (TUpdaterEvents* listener : fListeners) listener->BootloaderTaken(serial);
}

void TUpdaterHost::StepReached(const TSerialNum& serial, int step) {
  for (TUpdaterEvents* listener : fListeners) listener->StepReached(serial, step);
}

void TUpdaterHost::Finished(const TUpdateResult& result) {
  for (TUpdaterEvents* listener : fListeners) listener->Finished(result);
}

}  // namespace tirlo
