/*
 * Ties the updater window, the host that runs the form and an optional simulated run together.
 * Clicks and closing travel from the window's callbacks to the form or the host, and offers come
 * back from the host through the listener methods. An offer accepted automatically is posted first
 * to this object's own message window and from there to the form's window, so the update starts
 * from the message loop. Start has to succeed before Run is of use.
 */
#include "ui/win32/updater_app.h"

#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"
#include "ui/win32/sim_devices_window.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgAcceptOffer = kWmUser + 201;
constexpr int kExitStartFailed = 1;

}  // namespace

TUpdaterApp::TUpdaterApp(TAppSettings settings, sim::TScenarioRun* scenario, TUpdaterAppOptions options)
    : fScenario(scenario), fOptions(options), fHost(fWindow, std::move(settings), scenario) {
  fMessages = Messages().CreateWindow([this](uint32_t msg, uintptr_t, intptr_t) { return WindowProc(msg); });
  fWindow.OnUpdateClick = [this] {
    if (Form()) Form()->ClickUpdate();
  };
  fWindow.OnClose = [this] { fHost.End(0); };
  fHost.AddListener(*this);
  if (!fScenario) return;
  fScenario->OnQuit = [this](int code) {
    if (fOptions.FollowQuit) fHost.End(code);
  };
}

TUpdaterApp::~TUpdaterApp() {
  fHost.StopForm();
  fHost.RemoveListener(*this);
  fWindow.OnUpdateClick = nullptr;
  fWindow.OnClose = nullptr;
  // The scenario is not owned here and may live on, so the callback that captures this object has
  // to go.
  if (fScenario) fScenario->OnQuit = nullptr;
}

bool TUpdaterApp::Start() {
  if (fScenario) fScenario->Start();
  if (!fHost.StartForm()) return false;
  fWindow.Show();
  if (fScenario && fOptions.ShowSimDevices) {
    fSimDevices = std::make_unique<TSimDevicesWindow>(*fScenario, fWindow.Handle());
    fSimDevices->ShowBeside(fWindow.Handle());
  }
  return true;
}

int TUpdaterApp::Run() {
  std::optional<int> code = fHost.Run();
  fHost.StopForm();
  return code.value_or(kExitStartFailed);
}

intptr_t TUpdaterApp::WindowProc(uint32_t msg) {
  // The offer may be gone when the message arrives, so form and button are checked again.
  if (msg == kMsgAcceptOffer && Form() && Form()->UpdateEnabled()) Form()->Window()->Post(kWmStartUpdate, 0, 0);
  return 0;
}

// Answered from the loop, not from inside the updater's inspection.
void TUpdaterApp::Offered(const TCommonTirloUsbDevice&, const TTirloUsbFirmware&) {
  if (fOptions.AcceptOffer) fMessages->Post(kMsgAcceptOffer, 0, 0);
}

void TUpdaterApp::TargetOffered(const TTirloTargetObject&, const TTirloUsbFirmware&) {
  if (fOptions.AcceptOffer) fMessages->Post(kMsgAcceptOffer, 0, 0);
}

}  // namespace tirlo
