#pragma once
// Where a program's updater runs: on the operating system's devices, found
// by the family's USB ids, or (--simulate) on the simulated machine of a
// scenario file or of the built-in "demo", whose environment then stands in
// for the system's (data folder, OS release). Installed for the object's
// life, with the program's own message loop when it has one. Main thread,
// at start-up, before other threads run.
#include <memory>
#include <string>

#include "app/app_settings.h"
#include "platform/device_system.h"
#include "platform/message_loop.h"
#include "platform/platform.h"

namespace tirlo::sim {
class TScenarioRun;
}

namespace tirlo {

class TProgramPlatform {
 public:
  // `simulate`: empty for the real devices, found by the USB ids of
  // `settings`. Throws sim::TScenarioError (a std::exception with the
  // reason) when the scenario cannot be read.
  TProgramPlatform(const std::string& simulate, const TAppSettings& settings, TMessageLoop* loop = nullptr);
  ~TProgramPlatform();
  TProgramPlatform(const TProgramPlatform&) = delete;
  TProgramPlatform& operator=(const TProgramPlatform&) = delete;

  // The simulated run (not started yet); null on real devices.
  sim::TScenarioRun* Scenario() const { return fRun.get(); }

 private:
  std::unique_ptr<TDeviceSystem> fNative;
  std::unique_ptr<sim::TScenarioRun> fRun;
  std::unique_ptr<TPlatformScope> fScope;  // last: ends before what it installs
};

}  // namespace tirlo
