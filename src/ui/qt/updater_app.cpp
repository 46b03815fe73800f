/*
 * Runs the updater's form in the Qt window and ties it to the message loop and, if there is one,
 * to a simulated scenario. The constructor sets the callbacks, Start creates the form and shows
 * the window, and Run serves messages until a quit and then closes the form. Restarting and
 * accepting an offer are posted as messages, so they are carried out by the loop and not inside
 * the call that asked for them.
 */
#include "ui/qt/updater_app.h"

#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"
#include "ui/qt/sim_devices_window.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgRestart = kWmUser + 200;
constexpr uint32_t kMsgAcceptOffer = kWmUser + 201;
constexpr std::string_view kOfferLine = "Newer firmware found. To update click \"Update\" button";

}  // namespace

TUpdaterApp::TUpdaterApp(TAppSettings settings, sim::TScenarioRun* scenario, TUpdaterAppOptions options)
    : fSettings(std::move(settings)), fScenario(scenario), fOptions(options) {
  fMessages = Messages().CreateWindow([this](uint32_t msg, uintptr_t, intptr_t) { return WindowProc(msg); });
  fWindow.OnLogLine = [this](std::string_view line) { LineLogged(line); };
  fWindow.OnUpdateClick = [this] {
    if (fForm) fForm->ClickUpdate();
  };
  fWindow.OnClose = [] { Messages().Quit(0); };
  if (!fScenario) return;
  fScenario->OnQuit = [this](int code) {
    if (!fOptions.FollowQuit) return;
    fExitCode = code;
    Messages().Quit(code);
  };
  // A restart destroys the form; posting it keeps that from happening while one of the form's own
  // methods may still be on the call stack.
  fScenario->OnRestart = [this] { fMessages->Post(kMsgRestart, 0, 0); };
}

TUpdaterApp::~TUpdaterApp() {
  // The form is closed first, while the callbacks it may still reach through the window are in
  // place.
  StopForm();
  fWindow.OnLogLine = nullptr;
  fWindow.OnClose = nullptr;
  if (fScenario) {
    fScenario->OnQuit = nullptr;
    fScenario->OnRestart = nullptr;
  }
}

bool TUpdaterApp::Start() {
  if (fScenario) fScenario->Start();
  if (!StartForm()) return false;
  fWindow.CenterOnScreen();
  fWindow.show();
  if (fScenario && fOptions.ShowSimDevices) {
    fSimDevices = std::make_unique<TSimDevicesWindow>(*fScenario, &fWindow);
    fSimDevices->PlaceBeside(fWindow);
    fSimDevices->show();
  }
  return true;
}

int TUpdaterApp::Run() {
  int code = Messages().Run();
  StopForm();
  // A loop that ended with 0 still reports the scenario's code: 0 from the loop and 3 in fExitCode
  // give 3.
  return code != 0 ? code : fExitCode;
}

bool TUpdaterApp::StartForm() {
  fForm = std::make_unique<TForm1>(fWindow, fSettings);
  if (fForm->FormCreate()) return true;
  // Dropping the form here means StopForm does not call FormClose on one whose FormCreate failed.
  fForm.reset();
  return false;
}

void TUpdaterApp::StopForm() {
  if (!fForm) return;
  fForm->FormClose();
  fForm.reset();
}

intptr_t TUpdaterApp::WindowProc(uint32_t msg) {
  if (msg == kMsgRestart) {
    // The updater is stopped and started again, as after a crash.
    StopForm();
    if (!StartForm()) Messages().Quit(1);
  } else if (msg == kMsgAcceptOffer) {
    // By the time the message arrives the form may be gone or its button disabled; the offer then
    // lapses.
    if (fForm && fForm->UpdateEnabled()) fForm->Window()->Post(kWmStartUpdate, 0, 0);
  }
  return 0;
}

void TUpdaterApp::LineLogged(std::string_view line) {
  if (fScenario) fScenario->LineLogged(line);
  // Answered from the loop, not from inside the updater's inspection.
  if (fOptions.AcceptOffer && line == kOfferLine) fMessages->Post(kMsgAcceptOffer, 0, 0);
  if (OnLogLine) OnLogLine(line);
}

}  // namespace tirlo
