#pragma once
// What the window tests of a network target's flash share, whatever the
// toolkit: as the target's blocks are announced a trigger is plugged in,
// and unplugged soon after, among the blocks; the device changes reported
// through the window's message loop are counted, those during the blocks
// apart, and the update's success is noted. Each toolkit's test adds the
// window's own checks (its answers to the system, painting, the cursor).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/device_kinds.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/program_view.h"
#include "usb/device_notifier.h"

namespace tirlo::test {

class TNetworkFlashWatch {
 public:
  static constexpr uint32_t kUnplugAfterMs = 200;

  // Watches the lines of `window` (and passes them on to the program's own
  // watcher, which it gives back at the end). `run`'s device 0 is the
  // trigger. `onValidating` runs as the blocks end, while Flashing holds.
  TNetworkFlashWatch(TProgramView& window, sim::TScenarioRun& run, std::function<void()> onValidating = {})
      : fWindow(window), fOwn(window.OnLogLine), fOnValidating(std::move(onValidating)) {
    auto changed = [this](TDeviceNotifier*, const TGUID&, const std::string&) {
      ++Changes;
      ChangesWhileFlashing += Flashing;
    };
    fNotifier.AddInterface(TriggerInterface(), changed, changed);
    fWindow.OnLogLine = [this, &run](std::string_view line) { Logged(line, run); };
  }
  ~TNetworkFlashWatch() { fWindow.OnLogLine = fOwn; }
  TNetworkFlashWatch(const TNetworkFlashWatch&) = delete;
  TNetworkFlashWatch& operator=(const TNetworkFlashWatch&) = delete;

  std::atomic<bool> Flashing{false};  // read by the tests' probe threads too
  bool Succeeded = false;
  int Changes = 0;
  int ChangesWhileFlashing = 0;

 private:
  static const TGUID& TriggerInterface() {
    const auto kinds = DeviceKinds();
    return std::find_if(kinds.begin(), kinds.end(), [](const auto& k) { return k.Kind == TDeviceKind::Trigger; })
        ->Interface;
  }

  void Logged(std::string_view line, sim::TScenarioRun& run) {
    if (fOwn) fOwn(line);
    if (line == "Writing firmware...") {
      Flashing = true;
      run.Plug(run.Scenario().Devices[0])->Unplug(kUnplugAfterMs);
    }
    if (line == "Validating...") {
      if (fOnValidating) fOnValidating();
      Flashing = false;
    }
    if (line == "Firmware updated successfully!") Succeeded = true;
  }

  TProgramView& fWindow;
  std::function<void(std::string_view)> fOwn;
  std::function<void()> fOnValidating;
  TDeviceNotifier fNotifier;
};

}  // namespace tirlo::test
