/*
 * Picks native devices or a simulated run and installs the choice through a TPlatformScope.
 */
#include "ui/common/program_platform.h"

#include "app/native_device_classes.h"
#include "sim/scenario/scenario_run.h"

namespace tirlo {

TProgramPlatform::TProgramPlatform(const std::string& simulate, const TAppSettings& settings, TMessageLoop* loop) {
  if (simulate.empty()) {
    fNative = CreateNativeDeviceSystem(NativeDeviceClasses(settings));
    fScope = std::make_unique<TPlatformScope>(fNative.get(), nullptr, loop);
  } else {
    fRun = sim::MakeEmbeddedScenarioRun(simulate);
    fScope = std::make_unique<TPlatformScope>(&fRun->Machine(), &fRun->Environment(), loop);
  }
}

// Defined here because the header only forward-declares TScenarioRun, and unique_ptr needs the
// complete type to delete it.
TProgramPlatform::~TProgramPlatform() = default;

}  // namespace tirlo
