#pragma once
// The window program's pieces put together: the updater logic (TForm1) with
// the Win32 window as its view, the simulated run when there is one (its
// clock, its actions and the "Simulated devices" window), on the installed
// message loop. Main thread. The program and the tests run it alike.
#include <cstdint>
#include <memory>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "ui/common/updater_host.h"
#include "ui/win32/updater_window.h"

namespace tirlo::sim {
class TScenarioRun;
}

namespace tirlo {

class TMessageWindow;
class TSimDevicesWindow;

struct TUpdaterAppOptions {
  // Start an offered update at once, as a click on Update would.
  bool AcceptOffer = false;
  // Carry out the scenario's quit actions (the program ends); by default
  // the window stays until the user closes it.
  bool FollowQuit = false;
  // Show the "Simulated devices" window in a simulated run.
  bool ShowSimDevices = true;
};

class TUpdaterApp : private TUpdaterEvents {
 public:
  // `scenario`: the simulated run, already installed, or null.
  TUpdaterApp(TAppSettings settings, sim::TScenarioRun* scenario, TUpdaterAppOptions options = {});
  ~TUpdaterApp() override;
  TUpdaterApp(const TUpdaterApp&) = delete;
  TUpdaterApp& operator=(const TUpdaterApp&) = delete;

  // Starts the scenario's clock and the updater, then shows the window.
  // False when the updater cannot start (its error box has been shown): the
  // program ends and no device is handled.
  bool Start();
  // The message loop until the window is closed or a followed quit action
  // (a restart of the updater takes place in between); closes the held
  // devices and returns the exit status.
  int Run();

  TUpdaterWindow& Window() { return fWindow; }
  TForm1* Form() const { return fHost.Form(); }
  TSimDevicesWindow* SimDevices() const { return fSimDevices.get(); }

 private:
  intptr_t WindowProc(uint32_t msg);
  void Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) override;
  void TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware& image) override;

  sim::TScenarioRun* fScenario;
  TUpdaterAppOptions fOptions;
  TUpdaterWindow fWindow;
  TUpdaterHost fHost;
  std::unique_ptr<TSimDevicesWindow> fSimDevices;
  std::unique_ptr<TMessageWindow> fMessages;
};

}  // namespace tirlo
