/*
 * Joins the toolkit's window, the updater host and an optional simulated run into one program.
 * Start brings up the updater and shows the window, then Run stays in the host's loop until an
 * exit code is given. Clicks go straight to the current form, while automatic acceptance of an
 * offer takes a detour through a posted message. The host may replace the form during a restart,
 * so Form() is asked for at each use and may be null.
 */
#include "ui/common/window_program.h"

#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/exit_codes.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgAcceptOffer = kWmUser + 201;

// A simulated run trusts its scenario's keys too, for its own data folder.
TAppSettings WithScenarioKeys(TAppSettings settings, const sim::TScenarioRun* scenario) {
  // The scenario's keys go after the configured ones, in this by-value copy only.
  if (scenario) {
    const auto& keys = scenario->Scenario().TrustedKeys;
    settings.TrustedKeys.insert(settings.TrustedKeys.end(), keys.begin(), keys.end());
  }
  return settings;
}

}  // namespace

// fSource and fTrustedKeys are declared before fHost, so they are copied from `settings` before it
// is moved away. Keep that member order.
TWindowProgram::TWindowProgram(TProgramWindow& window, TAppSettings settings, sim::TScenarioRun* scenario,
                               TWindowProgramOptions options)
    : fWindow(window),
      fScenario(scenario),
      fOptions(options),
      fSource(settings.FirmwareSource),
      fTrustedKeys(WithScenarioKeys(settings, scenario).TrustedKeys),
      fHost(window, WithScenarioKeys(std::move(settings), scenario), scenario) {
  fMessages = Messages().CreateWindow([this](uint32_t msg, uintptr_t, intptr_t) { return WindowProc(msg); });
  fHost.AddListener(*this);
  fWindow.OnUpdateClick = [this] {
    if (Form()) Form()->ClickUpdate();
  };
  fWindow.OnClose = [this] { fHost.End(kExitOk); };
  if (!fScenario) return;
  fScenario->OnQuit = [this](int code) {
    if (fOptions.FollowQuit) fHost.End(code);
  };
}

TWindowProgram::~TWindowProgram() {
  // The check goes first, as its callback captures this object. The listener stays registered
  // until the form has closed, so events sent during closing still find fMessages alive.
  fRefresh.reset();
  fHost.StopForm();
  fHost.RemoveListener(*this);
  fWindow.OnUpdateClick = nullptr;
  fWindow.OnClose = nullptr;
  if (fScenario) fScenario->OnQuit = nullptr;
}

bool TWindowProgram::Start() {
  if (fScenario) fScenario->Start();
  if (!fHost.StartForm()) return false;
  StartSourceCheck();
  fWindow.ShowCentered();
  if (fScenario && fOptions.ShowSimDevices) fWindow.ShowSimDevices(*fScenario);
  return true;
}

int TWindowProgram::Run() {
  std::optional<int> code = fHost.Run();
  fHost.StopForm();
  // No code means that a restarted updater could not start.
  return code.value_or(kWindowExitStartFailed);
}

// Called from Start only, so a restart of the updater inside Run does not begin another check.
void TWindowProgram::StartSourceCheck() {
  if (!Form()) return;
  fRefresh = std::make_unique<TBackgroundRefresh>(fSource, fTrustedKeys, Form()->UserPath());
  fRefresh->OnChecked = [this](const TRefreshResult& result) { SourceChecked(result); };
  fRefresh->StartIfDue(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// A failure is one line; a newer set is used from the next offer on.
void TWindowProgram::SourceChecked(const TRefreshResult& result) {
  // The form is looked up when the result arrives, not when the check began. Outcomes other than
  // these two are not logged, but OnSourceChecked still gets them.
  if (TForm1* form = Form()) {
    if (result.Outcome == TRefreshOutcome::Refused) form->Log("Firmware source: " + result.Message);
    if (result.Outcome == TRefreshOutcome::Accepted) {
      form->Log("Firmware source: " + result.Message);
      form->StoredSetChanged();
    }
  }
  if (OnSourceChecked) OnSourceChecked(result);
}

intptr_t TWindowProgram::WindowProc(uint32_t msg) {
  // The offer may have gone while the message was queued, so the button state is tested again
  // here.
  if (msg == kMsgAcceptOffer && Form() && Form()->UpdateEnabled()) Form()->Window()->Post(kWmStartUpdate, 0, 0);
  return 0;
}

// Answered from the loop, not from inside the updater's inspection.
void TWindowProgram::Offered(const TCommonTirloUsbDevice&, const TTirloUsbFirmware&) {
  if (fOptions.AcceptOffer) fMessages->Post(kMsgAcceptOffer, 0, 0);
}

void TWindowProgram::TargetOffered(const TTirloTargetObject&, const TTirloUsbFirmware&) {
  if (fOptions.AcceptOffer) fMessages->Post(kMsgAcceptOffer, 0, 0);
}

}  // namespace tirlo
