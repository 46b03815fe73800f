#pragma once
// The updater as every program runs it: TForm1 with the program's view on
// the installed message loop, started and stopped, restarted when a
// simulated run asks for it, the simulated run fed with the log, and the
// outcome events passed on to the program's listeners. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "platform/message_loop.h"
#include "ui/common/program_view.h"

namespace tirlo::sim {
class TScenarioRun;
}

namespace tirlo {

class TUpdaterHost : private TUpdaterEvents {
 public:
  // `scenario`: the simulated run, or null. Its restart action is taken
  // here; the program handles its quit action.
  TUpdaterHost(TProgramView& view, TAppSettings settings, sim::TScenarioRun* scenario);
  // Stops the updater.
  ~TUpdaterHost() override;
  TUpdaterHost(const TUpdaterHost&) = delete;
  TUpdaterHost& operator=(const TUpdaterHost&) = delete;

  // Receives the outcome events, after the listeners added before it. It
  // must outlive the host or be removed first.
  void AddListener(TUpdaterEvents& listener);
  void RemoveListener(TUpdaterEvents& listener);

  // Creates the updater and runs its start-up; false when it cannot start
  // (its error box has been shown).
  bool StartForm();
  // Closes the updater's devices and destroys it.
  void StopForm();
  TForm1* Form() const { return fForm.get(); }

  // The program's message loop until End. A restart is carried out here,
  // between two runs of the loop and never inside a handler, so a flashing
  // loop or a modal box in progress ends first. Returns the code given to
  // End; nothing when the restarted updater cannot start.
  std::optional<int> Run();
  // Ends Run with `code`; the first code given counts. Given outside Run
  // (during start-up), Run returns at once.
  void End(int code);
  // Stops the updater and starts it again from the program's loop, as a
  // simulated run's restart does: the devices present are found afresh.
  void Restart();
  bool Ended() const { return fEnded.has_value(); }

 private:
  intptr_t WindowProc(uint32_t msg);

  void Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) override;
  void Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) override;
  void TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware& image) override;
  void TargetVerdict(const TTirloTargetObject& target, TVerdict verdict) override;
  void BootloaderTaken(const TSerialNum& serial) override;
  void StepReached(const TSerialNum& serial, int step) override;
  void Finished(const TUpdateResult& result) override;

  TProgramView& fView;
  TAppSettings fSettings;
  sim::TScenarioRun* fScenario;
  std::vector<TUpdaterEvents*> fListeners;
  std::unique_ptr<TMessageWindow> fWindow;
  std::unique_ptr<TForm1> fForm;
  std::optional<int> fEnded;
  bool fRestart = false;
  bool fInLoop = false;
};

}  // namespace tirlo
