#pragma once
// The updater running in the terminal: TForm1 with the terminal view on the
// portable message loop, until the user stops it (Ctrl-C), the scenario of a
// simulated run quits, or - for the update command - the device has a
// result. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "common/serial_number.h"
#include "platform/message_loop.h"
#include "sim/scenario/scenario_run.h"
#include "ui/cli/terminal_view.h"

namespace tirlo {

struct TSessionOptions {
  // Update: stop with the result of one device's update; otherwise run
  // until stopped.
  bool UpdateCommand = false;
  // Take the Update offer without asking.
  bool AssumeYes = false;
  // Update: give up after this long (0: wait for ever).
  uint32_t TimeoutMs = 0;
  // Update: the device whose result counts (otherwise the first offered).
  std::optional<TSerialNum> Serial;
};

class TUpdaterSession {
 public:
  TUpdaterSession(TTerminalView& view, TSessionOptions options, TAppSettings settings,
                  sim::TScenarioRun* scenario);
  ~TUpdaterSession();
  TUpdaterSession(const TUpdaterSession&) = delete;
  TUpdaterSession& operator=(const TUpdaterSession&) = delete;

  // Runs the updater (a scenario must have been started); the program's
  // exit status.
  int Run();

 private:
  intptr_t WindowProc(uint32_t msg, uintptr_t wParam);
  bool StartForm();
  void StopForm();
  void Finish(int code);
  void LineLogged(std::string_view line);
  void WatchUpdate(std::string_view line);
  void HandleOffer();
  void CheckVerdict();
  int UpdatedResult() const;

  TTerminalView& fView;
  TSessionOptions fOptions;
  TAppSettings fSettings;
  sim::TScenarioRun* fScenario;
  std::unique_ptr<TMessageWindow> fWindow;
  std::unique_ptr<TForm1> fForm;
  std::optional<int> fExitCode;
  bool fRestart = false;
  bool fInLoop = false;
  bool fKeyRefused = false;
  bool fOfferPosted = false;
  bool fVerdictSeen = false;
  bool fDeviceSeen = false;
  std::optional<TSerialNum> fUpdating;  // the device being updated
};

}  // namespace tirlo
