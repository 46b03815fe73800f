#pragma once
// What every program's view does besides showing what the updater tells it:
// it passes each logged line on (a simulated run's actions wait for lines)
// and the updater's outcome events to the program that runs the updater
// (TUpdaterHost). The log is for people; the program acts on the events.
#include <functional>
#include <string_view>

#include "app/updater_view.h"

namespace tirlo {

class TProgramView : public TUpdaterView {
 public:
  // Where the outcome events go; null: nowhere.
  void SetEventsListener(TUpdaterEvents* listener) { fListener = listener; }

  void Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) final {
    if (fListener) fListener->Offered(device, image);
  }
  void Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) final {
    if (fListener) fListener->Verdict(device, verdict);
  }
  void TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware& image) final {
    if (fListener) fListener->TargetOffered(target, image);
  }
  void TargetVerdict(const TTirloTargetObject& target, TVerdict verdict) final {
    if (fListener) fListener->TargetVerdict(target, verdict);
  }
  void BootloaderTaken(const TSerialNum& serial) final {
    if (fListener) fListener->BootloaderTaken(serial);
  }
  void StepReached(const TSerialNum& serial, int step) final {
    if (fListener) fListener->StepReached(serial, step);
  }
  void Finished(const TUpdateResult& result) final {
    if (fListener) fListener->Finished(result);
  }

  // Every line logged, after the view has shown it.
  std::function<void(std::string_view)> OnLogLine;

 protected:
  // AddLogLine calls it once the line is shown.
  void LineShown(std::string_view line) {
    if (OnLogLine) OnLogLine(line);
  }

 private:
  TUpdaterEvents* fListener = nullptr;
};

}  // namespace tirlo
