#pragma once
// The window program, whatever the toolkit: the updater logic (TForm1) with
// the toolkit's window as its view, the simulated run when there is one (its
// clock, its actions and the "Simulated devices" window), on the installed
// message loop. The toolkit gives the window (layout, painting, resolution)
// and main; the program and the tests run it alike. Main thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "ui/common/background_refresh.h"
#include "ui/common/program_view.h"
#include "ui/common/updater_host.h"

namespace tirlo::sim {
class TScenarioRun;
}

namespace tirlo {

class TMessageWindow;

struct TWindowProgramOptions {
  // Start an offered update at once, as a click on Update would.
  bool AcceptOffer = false;
  // Carry out the scenario's quit actions (the program ends); by default
  // the window stays until the user closes it.
  bool FollowQuit = false;
  // Show the "Simulated devices" window in a simulated run.
  bool ShowSimDevices = true;
};

// The updater window as the program uses it; each toolkit makes its own.
class TProgramWindow : public TProgramView {
 public:
  // A click on Update (the Win32 window: also its message 0x0401).
  std::function<void()> OnUpdateClick;
  // The user closes the window; the program ends.
  std::function<void()> OnClose;

  // Centres the window on its screen and shows it.
  virtual void ShowCentered() = 0;
  // Shows the "Simulated devices" window of `run` beside this one, which
  // keeps it; `run` outlives this window.
  virtual void ShowSimDevices(sim::TScenarioRun& run) = 0;
};

class TWindowProgram : private TUpdaterEvents {
 public:
  // `window` outlives the program; `scenario`: the simulated run, already
  // installed, or null.
  TWindowProgram(TProgramWindow& window, TAppSettings settings, sim::TScenarioRun* scenario,
                 TWindowProgramOptions options = {});
  ~TWindowProgram() override;
  TWindowProgram(const TWindowProgram&) = delete;
  TWindowProgram& operator=(const TWindowProgram&) = delete;

  // Starts the scenario's clock and the updater, then shows the window.
  // False when the updater cannot start (its error box has been shown): the
  // program ends and no device is handled.
  bool Start();
  // The message loop until the window is closed or a followed quit action
  // (a restart of the updater takes place in between); closes the held
  // devices and returns the exit status.
  int Run();

  TForm1* Form() const { return fHost.Form(); }
  // The check of the firmware source that the start began has ended and
  // the window has taken its outcome (for tests).
  std::function<void(const TRefreshResult&)> OnSourceChecked;
  // Receives the updater's outcome events as well; it must outlive the
  // program.
  void AddListener(TUpdaterEvents& listener) { fHost.AddListener(listener); }

 private:
  intptr_t WindowProc(uint32_t msg);
  void Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) override;
  void TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware& image) override;

  void StartSourceCheck();
  void SourceChecked(const TRefreshResult& result);

  TProgramWindow& fWindow;
  sim::TScenarioRun* fScenario;
  TWindowProgramOptions fOptions;
  std::string fSource;
  std::vector<TPublicKey> fTrustedKeys;
  TUpdaterHost fHost;
  std::unique_ptr<TBackgroundRefresh> fRefresh;
  std::unique_ptr<TMessageWindow> fMessages;
};

}  // namespace tirlo
