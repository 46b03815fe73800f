#include "ui/cli/group_updater.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>

#include "app/main_form.h"
#include "app/parameter_file.h"
#include "app/update_history.h"
#include "devices/common_tirlo_usb_device.h"
#include "devices/tirlo_target_object.h"
#include "platform/platform.h"
#include "platform/simulated_time.h"
#include "ui/cli/device_filter.h"
#include "ui/cli/terminal_view.h"
#include "ui/common/updater_host.h"

namespace tirlo {
namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t kMsgOffer = kWmUser + 110;
constexpr uint32_t kMsgCheckDone = kWmUser + 111;
constexpr uint32_t kMsgDecline = kWmUser + 112;
constexpr uintptr_t kStopTimer = 1;
constexpr uint32_t kStopPollMs = 50;
constexpr uint32_t kGatePollMs = 10;
// How long a USB device restarted into its new firmware may take to come
// back before its update is given up (as long as the gate is kept for it).
constexpr std::chrono::seconds kReturnWait{30};

// The worker's view: the log stays with the worker, the progress of the
// blocks goes to the reporter.
class TWorkerView : public TTerminalView {
 public:
  TWorkerView(TTerminalStreams streams, std::optional<std::string> key, std::function<void(int)> onPercent)
      : TTerminalView(streams, std::move(key)), fOnPercent(std::move(onPercent)) {}

  void SetProgressRange(int minimum, int maximum) override {
    fMinimum = minimum;
    fMaximum = maximum;
  }
  void SetProgressPosition(int position) override {
    if (fMaximum > fMinimum) fOnPercent((position - fMinimum) * 100 / (fMaximum - fMinimum));
  }

 private:
  std::function<void(int)> fOnPercent;
  int fMinimum = 0, fMaximum = 100;
};

class TGroupSession : private TUpdaterEvents {
 public:
  TGroupSession(TProgramView& view, TGroupWork& work);
  ~TGroupSession() override;
  TGroupSession(const TGroupSession&) = delete;
  TGroupSession& operator=(const TGroupSession&) = delete;

  bool Run();
  // The object whose blocks are being written, for the progress bar.
  const TPlanObject* Current() const { return fCurrent ? &Object(*fCurrent) : nullptr; }

 private:
  TPlanObject& Object(size_t i) const { return fWork.Plan->Objects[i]; }
  const std::vector<size_t>& Objects() const { return fWork.Plan->Groups[fWork.Group].Objects; }
  std::optional<size_t> Find(const TSerialNum& serial) const;
  // A planned bootloader whose serial number was not read at the start.
  std::optional<size_t> UnnamedBootloader() const;
  // Whether a USB bootloader with the serial number is this group's to take.
  bool TakesBootloader(const TSerialNum& serial) const;
  TAppSettings Settings();
  bool TakeGate();
  void ReleaseGate();
  // The gate is given back once no flow of this group runs, unless a
  // restarted device is awaited; one awaited too long has failed.
  void ReleaseIdleGate();
  void Begin(size_t i);
  void End(size_t i, TObjectResult result, std::string reason = {});
  // A controller that will not run its newest firmware leaves its targets.
  void EndTargetsOf(const TPlanObject& controller);
  void Offer(const TSerialNum& serial, bool usb);
  void HandleOffer();
  void Judged(const TSerialNum& serial, TVerdict verdict);
  bool TargetsWait() const;
  void CheckDone();
  intptr_t WindowProc(uint32_t msg, uintptr_t wParam);

  void Offered(const TCommonTirloUsbDevice& device, const TTirloUsbFirmware&) override {
    Offer(device.SerialNum(), true);
  }
  void TargetOffered(const TTirloTargetObject& target, const TTirloUsbFirmware&) override {
    Offer(target.SerialNum(), false);
  }
  void Verdict(const TCommonTirloUsbDevice& device, TVerdict verdict) override { Judged(device.SerialNum(), verdict); }
  void TargetVerdict(const TTirloTargetObject& target, TVerdict verdict) override {
    Judged(target.SerialNum(), verdict);
  }
  void BootloaderTaken(const TSerialNum& serial) override;
  void StepReached(const TSerialNum& serial, int step) override;
  void Finished(const TUpdateResult& result) override;

  TGroupWork& fWork;
  TUpdaterHost fHost;
  std::unique_ptr<TMessageWindow> fWindow;
  std::map<size_t, TClock::time_point> fStarted;
  std::optional<size_t> fCurrent;  // the object under update
  std::optional<size_t> fOffered;  // the object of the offer waiting to be taken
  bool fOfferedUsb = false;
  bool fUsbFlow = false;  // the update under way switches or restarts a USB device
  bool fOfferPosted = false;
  bool fGateHeld = false;
  // The USB object restarted into its new firmware and awaited back, since when.
  std::optional<size_t> fAwaited;
  TClock::time_point fAwaitedSince;
  // A controller was updated: the updater is started again to find its
  // targets, which it reports only for a controller it found up to date.
  bool fRestartWanted = false;
};

TGroupSession::TGroupSession(TProgramView& view, TGroupWork& work)
    : fWork(work), fHost(view, Settings(), nullptr) {
  fWindow = Messages().CreateWindow([this](uint32_t msg, uintptr_t wParam, intptr_t) { return WindowProc(msg, wParam); });
  fHost.AddListener(*this);
}

TGroupSession::~TGroupSession() {
  fHost.StopForm();
  fHost.RemoveListener(*this);
  fWork.Paths->ReleaseGate(fWork.Group);
}

// Every planned object is brought to run its newest firmware: a target
// bootloader as new as the image is started too.
TAppSettings TGroupSession::Settings() {
  TAppSettings settings = fWork.Settings;
  settings.TakesBootloader = [this](const TSerialNum& serial) { return TakesBootloader(serial); };
  settings.StartsUpToDateBootloaders = true;
  return settings;
}

bool TGroupSession::Run() {
  fWindow->SetTimer(kStopTimer, kStopPollMs);
  if (!fHost.StartForm()) return false;
  CheckDone();
  fHost.Run();
  fHost.StopForm();
  return true;
}

std::optional<size_t> TGroupSession::Find(const TSerialNum& serial) const {
  for (size_t i : Objects())
    if (Object(i).Serial.IsOk() && Object(i).Serial == serial) return i;
  return std::nullopt;
}

std::optional<size_t> TGroupSession::UnnamedBootloader() const {
  for (size_t i : Objects())
    if (!Object(i).Serial.IsOk() && !Object(i).From && Object(i).Result == TObjectResult::Pending) return i;
  return std::nullopt;
}

// A bootloader that comes back late, or one plugged in during the run,
// may be shown to whichever worker holds the gate: only the group's own is
// taken.
bool TGroupSession::TakesBootloader(const TSerialNum& serial) const {
  std::optional<size_t> i = Find(serial);
  if (!i) i = UnnamedBootloader();
  return i && !Object(*i).Target && Object(*i).Result == TObjectResult::Pending;
}

// Waits for the switch gate, answering the messages sent to this thread
// meanwhile; false when the worker is told to stop.
bool TGroupSession::TakeGate() {
  while (!fWork.Paths->TryTakeGate(fWork.Group)) {
    if (fWork.Stop->load()) return false;
    Messages().MsgWait({}, kGatePollMs);
  }
  fGateHeld = true;
  return true;
}

void TGroupSession::ReleaseGate() {
  fWork.Paths->ReleaseGate(fWork.Group);
  fGateHeld = false;
  fAwaited.reset();
}

void TGroupSession::ReleaseIdleGate() {
  TForm1* form = fHost.Form();
  if (!fGateHeld || (form && form->FlowRunning())) return;
  if (fAwaited) {
    if (SeamNow() - fAwaitedSince < kReturnWait) return;
    End(*fAwaited, TObjectResult::Failed, "did not come back after its update");
  }
  fUsbFlow = false;
  ReleaseGate();
}

void TGroupSession::Begin(size_t i) {
  fCurrent = i;
  if (fStarted.contains(i)) return;
  fStarted[i] = SeamNow();
  fWork.Reporter->Started(Object(i));
}

void TGroupSession::End(size_t i, TObjectResult result, std::string reason) {
  TPlanObject& o = Object(i);
  if (o.Result != TObjectResult::Pending) return;
  o.Result = result;
  o.Reason = std::move(reason);
  if (auto started = fStarted.find(i); started != fStarted.end())
    o.Seconds = std::chrono::duration<double>(SeamNow() - started->second).count();
  if (fCurrent == i) fCurrent.reset();
  if (fAwaited == i) fAwaited.reset();
  fWork.Reporter->Ended(o);
  if (!o.Target && (result == TObjectResult::Failed || result == TObjectResult::Left)) EndTargetsOf(o);
  fWindow->Post(kMsgCheckDone, 0, 0);
}

void TGroupSession::EndTargetsOf(const TPlanObject& controller) {
  std::string serial = controller.Serial.ToStr();
  for (size_t i : Objects())
    if (Object(i).Target && Object(i).ControllerSerial == serial)
      End(i, TObjectResult::Left, "its controller was not updated");
}

// An offer of anything that is not a pending object of the group (one that
// failed, or a device plugged in during the run) is turned down, so that the
// work queued behind it goes on.
void TGroupSession::Offer(const TSerialNum& serial, bool usb) {
  std::optional<size_t> i = Find(serial);
  if (!i || Object(*i).Result != TObjectResult::Pending) {
    fWindow->Post(kMsgDecline, 0, 0);
    return;
  }
  fOffered = i;
  fOfferedUsb = usb;
  // Taken from the loop, not from inside the updater's inspection.
  if (!fOfferPosted) fOfferPosted = fWindow->Post(kMsgOffer, 0, 0);
}

void TGroupSession::HandleOffer() {
  TForm1* form = fHost.Form();
  if (!form || !fOffered || !form->UpdateEnabled() || fHost.Ended()) return;
  size_t i = *fOffered;
  fOffered.reset();
  // The switch brings the device back under a new path: it must be ours.
  if (fOfferedUsb && !TakeGate()) return;
  fUsbFlow = fOfferedUsb;
  Begin(i);
  form->ClickUpdate();
  // A switch refused at once leaves its offer on screen: the object has
  // its result, and the offer must not hold up the targets behind it.
  if (Object(i).Result != TObjectResult::Pending) form->DeclineOffer();
  ReleaseIdleGate();
}

void TGroupSession::Judged(const TSerialNum& serial, TVerdict verdict) {
  std::optional<size_t> i = Find(serial);
  if (!i) return;
  bool runsImage = verdict == TVerdict::UpToDate || verdict == TVerdict::NewerThanImage;
  // An object under update is judged by its outcome; a target judged as it
  // comes back runs the image's firmware (a bootloader only validated and
  // started has no other outcome).
  if (fStarted.contains(*i)) {
    if (runsImage && Object(*i).Target) End(*i, TObjectResult::Updated);
    return;
  }
  switch (verdict) {
    case TVerdict::UpToDate:
    case TVerdict::NewerThanImage:
      // One that waited in its bootloader has been rewritten by the updater.
      End(*i, Object(*i).From ? TObjectResult::UpToDate : TObjectResult::Updated);
      break;
    case TVerdict::Usb30Rule: End(*i, TObjectResult::Usb30Rule); break;
    case TVerdict::NoImage: End(*i, TObjectResult::NoUpdate); break;
    case TVerdict::InvalidImage: End(*i, TObjectResult::Failed, "image damaged"); break;
    case TVerdict::Unidentified: End(*i, TObjectResult::Failed, "serial number or version unreadable"); break;
  }
}

void TGroupSession::StepReached(const TSerialNum& serial, int step) {
  if (step == kStepStubIdentified) {
    // The bootloader has arrived and is taken: the gate is free again.
    ReleaseGate();
    std::optional<size_t> i = Find(serial);
    if (!i) i = UnnamedBootloader();
    if (!i) return;
    if (!Object(*i).Serial.IsOk()) Object(*i).Serial = serial;
    if (!fStarted.contains(*i)) fUsbFlow = !Object(*i).Target;
    Begin(*i);
  } else if (step == kStepValidated && fUsbFlow) {
    // The bootloader restarts into the application, under a new path.
    if (!TakeGate()) return;
    fAwaited = Find(serial);
    if (!fAwaited) fAwaited = fCurrent;
    fAwaitedSince = SeamNow();
  }
}

// A target's bootloader found at the start is rewritten without an offer
// and records no steps: its update starts here. (A USB bootloader's starts
// with its identification, which also tells whether it holds the switch
// gate.)
void TGroupSession::BootloaderTaken(const TSerialNum& serial) {
  std::optional<size_t> i = Find(serial);
  if (i && Object(*i).Target && Object(*i).Result == TObjectResult::Pending) Begin(*i);
}

// A result that names a serial number is that object's, or none of the
// group's; one without is the object under update's.
void TGroupSession::Finished(const TUpdateResult& result) {
  std::optional<size_t> i = result.Serial.IsOk() ? Find(result.Serial) : fCurrent;
  if (!i) return;
  if (i == fCurrent) {
    fUsbFlow = false;
    ReleaseGate();
  }
  switch (result.Outcome) {
    case TUpdateOutcome::Succeeded:
      fRestartWanted = !Object(*i).Target && TargetsWait();
      End(*i, TObjectResult::Updated);
      break;
    case TUpdateOutcome::RestoreFailed:
      End(*i, TObjectResult::NotRestored, result.Reason == TUpdateFailure::NothingSaved ? "none was saved" : "");
      break;
    case TUpdateOutcome::Failed: End(*i, TObjectResult::Failed, FailureText(result.Reason)); break;
  }
}

bool TGroupSession::TargetsWait() const {
  return std::ranges::any_of(Objects(), [this](size_t i) {
    return Object(i).Target && Object(i).Result == TObjectResult::Pending;
  });
}

// Done when every object has its result and no update is under way.
void TGroupSession::CheckDone() {
  TForm1* form = fHost.Form();
  if (form && form->FlowRunning()) return;
  if (fRestartWanted) {
    fRestartWanted = false;
    fHost.Restart();
    return;
  }
  for (size_t i : Objects())
    if (Object(i).Result == TObjectResult::Pending) return;
  fHost.End(0);
}

intptr_t TGroupSession::WindowProc(uint32_t msg, uintptr_t wParam) {
  if (msg == kWmTimer && wParam == kStopTimer) {
    if (fWork.Stop->load()) {
      fHost.End(0);
    } else {
      ReleaseIdleGate();
      CheckDone();
    }
  } else if (msg == kMsgOffer) {
    fOfferPosted = false;
    HandleOffer();
  } else if (msg == kMsgDecline) {
    if (TForm1* form = fHost.Form(); form && !fOffered) form->DeclineOffer();
  } else if (msg == kMsgCheckDone) {
    CheckDone();
  }
  return 0;
}

}  // namespace

void RunGroup(TGroupWork& work) {
  TFilteredDeviceSystem devices(Devices(),
                                [&work](std::string_view path) { return work.Paths->Shown(work.Group, path); });
  TThreadDevicesScope scope(devices);
  std::istringstream in;
  std::ostringstream log;
  std::unique_ptr<TGroupSession> session;
  TWorkerView view({in, log, log, false, false, false}, work.Key, [&](int percent) {
    if (const TPlanObject* object = session ? session->Current() : nullptr) work.Reporter->Progress(*object, percent);
  });
  session = std::make_unique<TGroupSession>(view, work);
  work.StartFailed = !session->Run();
  session.reset();
  work.Done = true;
}

}  // namespace tirlo
