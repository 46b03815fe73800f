#include "ui/common/window_program.h"

#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/exit_codes.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgAcceptOffer = kWmUser + 201;

}  // namespace

TWindowProgram::TWindowProgram(TProgramWindow& window, TAppSettings settings, sim::TScenarioRun* scenario,
                               TWindowProgramOptions options)
    : fWindow(window), fScenario(scenario), fOptions(options), fHost(window, std::move(settings), scenario) {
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
  fHost.StopForm();
  fHost.RemoveListener(*this);
  fWindow.OnUpdateClick = nullptr;
  fWindow.OnClose = nullptr;
  if (fScenario) fScenario->OnQuit = nullptr;
}

bool TWindowProgram::Start() {
  if (fScenario) fScenario->Start();
  if (!fHost.StartForm()) return false;
  fWindow.ShowCentered();
  if (fScenario && fOptions.ShowSimDevices) fWindow.ShowSimDevices(*fScenario);
  return true;
}

int TWindowProgram::Run() {
  std::optional<int> code = fHost.Run();
  fHost.StopForm();
  return code.value_or(kWindowExitStartFailed);
}

intptr_t TWindowProgram::WindowProc(uint32_t msg) {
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
