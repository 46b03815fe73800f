// The window's handling of the targets behind both controller kinds (the
// frame of a USB target controller, the targets on a network controller's
// bus): describing a target and offering its update, routing bootloaders to
// their update flow, and the queue of work that waits while another target
// is offered or handled.
#include <fmt/format.h>

#include "app/main_form.h"
#include "app/update_verdict.h"
#include "devices/tirlo_target_usb_device.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"
#include "platform/message_loop.h"

namespace tirlo {

// Checked conversions: a held device of another class counts as none.
TTirloTargetUsbDevice* TForm1::TargetController() const {
  return dynamic_cast<TTirloTargetUsbDevice*>(fHeld[static_cast<size_t>(TDeviceKind::TargetController)].get());
}

TTirloWireless* TForm1::NetworkController() const {
  return dynamic_cast<TTirloWireless*>(fHeld[static_cast<size_t>(TDeviceKind::NetworkController)].get());
}

TWorkKey TForm1::FrameKey(const TTirloTargetUsbDevice& controller) {
  return {.Carrier = TCarrierKind::Frame, .Controller = &controller};
}

TWorkKey TForm1::NetworkKey(const TTirloWireless& controller, const TTirloTargetObject& target) {
  return {.Carrier = TCarrierKind::NetworkTarget, .Controller = &controller, .Index = target.Index()};
}

// A controller that needs no update itself reports its targets to the
// window; the network controller then powers them. One whose serial number
// or version could not be read may need an update itself: the user is told
// to replug it, and its targets wait for that.
void TForm1::AttachTargets(const TDeviceKindRow& kind, TCommonTirloUsbDevice& device) {
  if (!CarriesTargets(kind) || device.Tag() != kTagDescribed) return;
  if (!device.SerialNumRead() || !device.VersionRead()) return;
  if (kind.Kind == TDeviceKind::TargetController) {
    auto& controller = static_cast<TTirloTargetUsbDevice&>(device);
    controller.SetOnConnect([this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetArrived(FrameKey(c), t); });
    controller.SetOnDisconnect([this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetLeft(FrameKey(c), t); });
    controller.SetOnStubConnect(
        [this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetStubArrived(FrameKey(c), t); });
    controller.SetOnStubDisconnect(
        [this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetLeft(FrameKey(c), t); });
    controller.SetOnReject([this](TTirloTargetUsbDevice&, const std::string& text) { Log(text); });
    controller.NotifyIfConnected();
    return;
  }
  auto& controller = static_cast<TTirloWireless&>(device);
  controller.SetOnTargetConnect([this](TTirloWireless& c, TCustom485Target& t) {
    if (t.AsBootloader()) TargetStubArrived(NetworkKey(c, t), t);
    else TargetArrived(NetworkKey(c, t), t);
  });
  controller.SetOnTargetDisconnect([this](TTirloWireless& c, TCustom485Target& t) { TargetLeft(NetworkKey(c, t), t); });
  controller.NotifyConnected();
  controller.TurnPowerOn();
}

bool TForm1::DetachTargets(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind) {
  if (!CarriesTargets(kind)) return false;
  if (kind.Kind == TDeviceKind::TargetController) {
    auto& controller = static_cast<TTirloTargetUsbDevice&>(device);
    controller.SetOnConnect(nullptr);
    controller.SetOnDisconnect(nullptr);
    controller.SetOnStubConnect(nullptr);
    controller.SetOnStubDisconnect(nullptr);
    controller.SetOnReject(nullptr);
  } else {
    auto& controller = static_cast<TTirloWireless&>(device);
    controller.SetOnTargetConnect(nullptr);
    controller.SetOnTargetDisconnect(nullptr);
  }
  fQueue.DropController(&device);
  if (fOffer && fOffer->Controller == &device) EndOffer(*fOffer);
  if (fFlow && fFlow->Key().Controller == &device) fFlow->Abandon();
  return true;
}

void TForm1::TurnNetworkPowerOff(TCommonTirloUsbDevice& device) const {
  const TDeviceKindRow* kind = KindOf(device);
  if (kind && kind->Kind == TDeviceKind::NetworkController) static_cast<TTirloWireless&>(device).TurnPowerOff();
}

// A target running its firmware: the answer to its own flow when it comes
// back from an update, otherwise described and judged in turn.
void TForm1::TargetArrived(const TWorkKey& key, TTirloTargetObject& target) {
  if (FlowOf(key) && fFlow->State() == TUpdateFlow::TState::Returning) {
    JudgeTarget(key, target);
    fFlow->ObjectArrived(target.FWVersion());
    return;
  }
  if (FlowRunning() || OfferShown()) {
    fQueue.Push(key);
    return;
  }
  JudgeTarget(key, target);
}

void TForm1::JudgeTarget(const TWorkKey& key, TTirloTargetObject& target) {
  DescribeTarget(target);
  const TTirloUsbFirmware* image = FindFirmware(target.idProduct(), target.HWVersion());
  switch (JudgeUpdate({.VersionFW = target.FWVersion(), .NeedsValidImage = true}, image, Release())) {
    case TUpdateVerdict::NoImage:
      Log("No firmware for this target");
      fView.TargetVerdict(target, TVerdict::NoImage);
      break;
    case TUpdateVerdict::InvalidImage:
      Log("Invalid firmware resource!");
      fView.TargetVerdict(target, TVerdict::InvalidImage);
      break;
    case TUpdateVerdict::Offer:
    case TUpdateVerdict::Usb30Rule:  // targets have no USB of their own
      Log("Newer firmware found. Click 'UPDATE' to start");
      Offer(key, [this, key] { StartTargetUpdate(key); });
      fView.TargetOffered(target, *image);
      break;
    case TUpdateVerdict::UpToDate:
      Log("Firmware is up to date.");
      fView.TargetVerdict(target, TVerdict::UpToDate);
      break;
    case TUpdateVerdict::NewerThanImage:
      Log("Firmware is up to date.");
      fView.TargetVerdict(target, TVerdict::NewerThanImage);
      break;
  }
}

void TForm1::DescribeTarget(const TTirloTargetObject& target) {
  Log("Connected target");
  Log("Serial number " + target.SerialNum().ToStr());
  Log(fmt::format("Target hardware version is 0x{}", Hex4(target.HWVersion())));
  Log(fmt::format("Target firmware version is 0x{}", Hex4(target.FWVersion())));
}

// A target bootloader belongs to the flow of its key when that flow waits
// for it; otherwise it starts a flow of its own, or waits its turn.
void TForm1::TargetStubArrived(const TWorkKey& key, TTirloTargetObject& stub) {
  bool ownFlow = FlowOf(key) && fFlow->TakesBootloader();
  if (!ownFlow && (FlowRunning() || OfferShown())) {
    fQueue.Push(key);
    return;
  }
  if (!ownFlow) StartFlow(MakeTargetCarrier(key), key);
  static_cast<TTargetCarrier&>(fFlow->Carrier()).SetStub(&stub);
  fFlow->BootloaderArrived();
}

void TForm1::TargetLeft(const TWorkKey& key, TTirloTargetObject& target) {
  fQueue.Drop(key);
  if (fOffer && *fOffer == key) EndOffer(key);
  if (!fFlow || fFlow->Key() != key) return;
  auto& carrier = static_cast<TTargetCarrier&>(fFlow->Carrier());
  if (carrier.Object() == &target) carrier.SetStub(nullptr);
  if (carrier.Target() == &target) carrier.SetTarget(nullptr);
}

std::unique_ptr<TTargetCarrier> TForm1::MakeTargetCarrier(const TWorkKey& key) const {
  if (key.Carrier == TCarrierKind::Frame)
    return std::make_unique<TFrameCarrier>(*const_cast<TTirloTargetUsbDevice*>(
        static_cast<const TTirloTargetUsbDevice*>(key.Controller)));
  return std::make_unique<TNetworkCarrier>();
}

void TForm1::StartTargetUpdate(const TWorkKey& key) {
  TTirloTargetObject* target = OfferedTarget(key.Carrier);
  if (FlowRunning() || !target || !(fOffer && *fOffer == key)) return;
  std::unique_ptr<TTargetCarrier> carrier = MakeTargetCarrier(key);
  carrier->SetTarget(target);
  BeginAttempt(TargetAttempt(key, *target));
  if (!carrier->SwitchToBootloader(*this)) return;  // the offer stays
  SetUpdateButton(false);
  fOffer.reset();
  StartFlow(std::move(carrier), key);
  fFlow->Switched(target->SerialNum());
}

// The offered object of a carrier kind, as its controller holds it now.
TTirloTargetObject* TForm1::OfferedTarget(TCarrierKind carrier) const {
  if (!fOffer || fOffer->Carrier != carrier) return nullptr;
  if (carrier == TCarrierKind::Frame) {
    TTirloTargetUsbDevice* controller = TargetController();
    return controller == fOffer->Controller ? controller->Frame() : nullptr;
  }
  TTirloWireless* controller = NetworkController();
  return controller == fOffer->Controller ? controller->Targets(fOffer->Index) : nullptr;
}

TTirloTargetObject* TForm1::FlowBootloader(TCarrierKind carrier) const {
  if (!FlowRunning() || !fFlow || fFlow->Key().Carrier != carrier) return nullptr;
  return const_cast<TTirloTargetObject*>(fFlow->Carrier().Object());
}

bool TForm1::ObjectPresent(const TSerialNum& serial) const {
  for (const auto& device : fHeld)
    if (device && device->SerialNum() == serial) return true;
  if (TTirloTargetUsbDevice* controller = TargetController()) {
    for (TTirloTargetObject* object : {static_cast<TTirloTargetObject*>(controller->Frame()),
                                       static_cast<TTirloTargetObject*>(controller->Stub())})
      if (object && object->SerialNum() == serial) return true;
  }
  if (TTirloWireless* controller = NetworkController()) {
    for (int index = 1; index <= controller->NumTargets(); ++index)
      if (TCustom485Target* target = controller->Targets(index); target && target->SerialNum() == serial) return true;
  }
  return false;
}

// --- The flows and the queue ---

const TTirloUsbFirmware* TForm1::FindImage(uint16_t productId, uint16_t versionHW) const {
  return FindFirmware(productId, versionHW);
}

void TForm1::WriteStep(const TSerialNum& serial, int step) {
  fParameters->WriteUpdateStep(serial, step);
  fView.StepReached(serial, step);
}

void TForm1::ArmFlash(uint32_t interval) {
  if (interval != 0) fTimerInterval = interval;
  fWindow->SetTimer(kTimer1, fTimerInterval);
}

void TForm1::ArmDeadline(uint32_t ms) {
  if (ms == 0) fWindow->KillTimer(kDeadlineTimer);
  else fWindow->SetTimer(kDeadlineTimer, ms);
}

void TForm1::FlowEnded() { PostNextWork(); }

void TForm1::Requeue(const TWorkKey& key, bool parked) {
  if (parked) fQueue.Park(key);
  else fQueue.Push(key);
}

// The window runs one flow at a time: a new one replaces the last, which
// has ended and has no call under way.
void TForm1::StartFlow(std::unique_ptr<TCarrier> carrier, const TWorkKey& key) {
  TFlowHost& host = *this;
  fFlow = std::make_unique<TUpdateFlow>(host, std::move(carrier), key);
}

void TForm1::Offer(const TWorkKey& key, TClickAction action) {
  fOffer = key;
  fView.SetUpdateCaption("Update");
  SetUpdateButton(true);
  fClickAction = std::move(action);
}

// The offer ends when its object leaves; the next work may then be taken.
void TForm1::EndOffer(const TWorkKey& key) {
  if (!fOffer || *fOffer != key) return;
  fOffer.reset();
  PostNextWork();
}

void TForm1::PostNextWork() {
  if (!fNextWorkPosted) fNextWorkPosted = fWindow->Post(kMsgNextWork, 0, 0);
}

void TForm1::NextWork() {
  fNextWorkPosted = false;
  while (true) {
    std::optional<TWorkKey> key = fQueue.Take([this](const TWorkKey& k) { return Ready(k); });
    if (!key) return;
    Resolve(*key);
  }
}

// Whether work of the key may start now.
bool TForm1::Ready(const TWorkKey& key) const {
  if (key.Carrier == TCarrierKind::Usb && key.Kind && key.Kind->Route == TDeviceRoute::Application) {
    bool usbFlowReturning = FlowRunning() && !fFlashing && fFlow->Key().Carrier == TCarrierKind::Usb &&
                            fFlow->State() == TUpdateFlow::TState::Returning;
    return !fActiveDevice && (!FlowRunning() || usbFlowReturning) && !WaitsForItsController(*key.Kind);
  }
  if (key.Carrier == TCarrierKind::Usb && Stub()) return false;
  return !FlowRunning() && !OfferShown();
}

// Queued work is handled as if its object had just arrived.
void TForm1::Resolve(const TWorkKey& key) {
  if (key.Carrier == TCarrierKind::Usb) {
    if (key.Kind->Route == TDeviceRoute::Bootloader) OnStubArrival(key.Path);
    else OnKindArrival(*key.Kind, key.Path);
    return;
  }
  if (key.Carrier == TCarrierKind::Frame) {
    TTirloTargetUsbDevice* controller = TargetController();
    if (controller != key.Controller) return;
    if (TTirloTargetObject* stub = controller->Stub()) TargetStubArrived(key, *stub);
    else if (TTirloTargetObject* frame = controller->Frame()) TargetArrived(key, *frame);
    return;
  }
  TTirloWireless* controller = NetworkController();
  if (controller != key.Controller) return;
  TCustom485Target* target = controller->Targets(key.Index);
  if (!target) return;
  if (target->AsBootloader()) TargetStubArrived(key, *target);
  else TargetArrived(key, *target);
}

}  // namespace tirlo
