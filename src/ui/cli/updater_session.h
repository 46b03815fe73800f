#pragma once
// The updater running in the terminal: TForm1 with the terminal view on the
// portable message loop, until the user stops it (Ctrl-C), the scenario of a
// simulated run quits, or - for the update command - the device has a
// result, which the updater's outcome events tell. Main thread.
#include <cstdint>
#include <memory>
#include <optional>

#include "app/app_settings.h"
#include "common/serial_number.h"
#include "platform/message_loop.h"
#include "sim/scenario/scenario_run.h"
#include "ui/cli/terminal_view.h"
#include "ui/common/updater_host.h"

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

class TUpdaterSession : private TUpdaterEvents {
 public:
  TUpdaterSession(TTerminalView& view, TSessionOptions options, TAppSettings settings,
                  sim::TScenarioRun* scenario);
  ~TUpdaterSession() override;
  TUpdaterSession(const TUpdaterSession&) = delete;
  TUpdaterSession& operator=(const TUpdaterSession&) = delete;

  // Runs the updater (a scenario must have been started); the program's
  // exit status.
  int Run();

 private:
  intptr_t WindowProc(uint32_t msg, uintptr_t wParam);
  void Finish(int code);
  void HandleOffer();
  std::optional<int> UpdatedResult() const;
  // Whether an event about this serial number counts for the result.
  bool Concerns(const TSerialNum& serial) const;
  void OfferSeen(const TSerialNum& serial);
  void Judged(const TSerialNum& serial, TVerdict verdict);

  void Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) override;
  void Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) override;
  void TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware& image) override;
  void TargetVerdict(const TTirloTargetObject& target, TVerdict verdict) override;
  void StepReached(const TSerialNum& serial, int step) override;
  void Finished(const TUpdateResult& result) override;

  TTerminalView& fView;
  TSessionOptions fOptions;
  sim::TScenarioRun* fScenario;
  TUpdaterHost fHost;
  std::unique_ptr<TMessageWindow> fWindow;
  bool fOfferPosted = false;
  bool fDeviceSeen = false;
  std::optional<TSerialNum> fOffered;   // the device or target of the last offer
  bool fOfferedTarget = false;          // the last offer is a target's
  std::optional<TSerialNum> fUpdating;  // the device being updated
  bool fSucceeded = false;              // its update reported success
  std::optional<TSerialNum> fSucceededSerial;
  // A target whose update failed, judged once its removal had time to show.
  std::optional<TSerialNum> fFailedSerial;
  // Without a chosen device: the status once the updater is idle.
  int fIdleCode = 0;
  bool fIdleCheckPosted = false;
};

}  // namespace tirlo
