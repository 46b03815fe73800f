// The window's handling of the network controller's targets: describing
// each target and offering its update, switching it to its bootloader and
// flashing the bootloader through the controller. A target in its
// bootloader is not left there: an out-of-date or empty flash is rewritten,
// an up-to-date one validated, and a good flash started.
#include <algorithm>

#include "app/flashing_engine.h"
#include "app/main_form.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"

namespace tirlo {

TTirloWireless* TForm1::NetworkController() const {
  return static_cast<TTirloWireless*>(fHeld[static_cast<size_t>(TDeviceKind::NetworkController)].get());
}

// A controller that needs no update itself reports its targets to the
// window, then powers them.
void TForm1::AttachNetworkTargets(TCommonTirloUsbDevice& device) {
  if (device.Tag() != kTagDescribed) return;
  auto& controller = static_cast<TTirloWireless&>(device);
  controller.SetOnTargetConnect([this](TTirloWireless& c, TCustom485Target& t) { NetworkTargetConnected(c, t); });
  controller.SetOnTargetDisconnect(
      [this](TTirloWireless& c, TCustom485Target& t) { NetworkTargetDisconnected(c, t); });
  controller.NotifyConnected();
  controller.TurnPowerOn();
}

void TForm1::TurnNetworkPowerOff(TCommonTirloUsbDevice& device) {
  if (auto* controller = dynamic_cast<TTirloWireless*>(&device)) controller->TurnPowerOff();
}

// Every target is described in turn, until one is offered an update.
void TForm1::NetworkTargetConnected(TTirloWireless&, TCustom485Target& target) {
  if (f485Stub || f485Target) return;
  if (auto* stub = dynamic_cast<TTargetStub*>(&target)) {
    NetworkStubConnected(*stub);
    return;
  }
  const TTirloUsbFirmware* image = DescribeTarget(target);
  if (!image) return;
  if (target.FWVersion() < image->VersionFW()) {
    Log("Newer firmware found. Click 'UPDATE' to start");
    fView.SetUpdateCaption("Update");
    SetUpdateButton(true);
    fClickAction = [this] { Start485TargetUpdate(); };
    f485Target = &target;
    fView.TargetOffered(target, *image);
  } else {
    Log("Firmware is up to date.");
    fView.TargetVerdict(target, target.FWVersion() > image->VersionFW() ? TVerdict::NewerThanImage
                                                                         : TVerdict::UpToDate);
  }
}

void TForm1::NetworkStubConnected(TTargetStub& stub) {
  Set485Stub(&stub);
  if (!stub.GetStubHWInfo()) {
    Log("Error reading target firmware info!");
    Failed(TUpdateFailure::StubHardwareInfo, stub.SerialNum(), stub.BootloaderError());
    return;
  }
  TSerialNum serial;
  if (!stub.GetSerialNum(serial)) {
    Log("Error reading target info!");
    Failed(TUpdateFailure::StubSerialNumber, stub.SerialNum(), stub.BootloaderError());
    return;
  }
  Log("Entered programming mode.");
  const TTirloUsbFirmware* image = FindFirmware(stub.idProduct(), stub.HWVersion());
  if (!image) {
    Log("No firmware for this target");
    Failed(TUpdateFailure::NoImage, serial);
    return;
  }
  if (stub.FWVersion() == 0xFFFF) {
    Log("Restoring update...");
  } else if (image->VersionFW() > stub.FWVersion()) {
    Log("Updating firmware...");
  } else if (Validates485Stub(stub)) {
    Log("Validating...");
    ArmTimer([this] { Validate485Stub(); }, kTargetTimerInterval);
    return;
  } else {
    Log("Firmware is up to date.");
    fView.TargetVerdict(stub, stub.FWVersion() > image->VersionFW() ? TVerdict::NewerThanImage
                                                                     : TVerdict::UpToDate);
    return;
  }
  ArmTimer([this] { Flash485Stub(); }, kTargetTimerInterval);
}

void TForm1::NetworkTargetDisconnected(TTirloWireless&, TCustom485Target& target) {
  if (&target == f485Stub) Set485Stub(nullptr);
  if (&target == f485Target) f485Target = nullptr;
}

void TForm1::Set485Stub(TTargetStub* stub) {
  f485Stub = stub;
  ++f485StubGeneration;
}

// An up-to-date bootloader is checked and started, unless it was told to
// start before and came back without its application ever connecting: its
// firmware does not start, and it is left in its bootloader.
bool TForm1::Validates485Stub(const TTargetStub& stub) const {
  auto told = std::find_if(f485Restarted.begin(), f485Restarted.end(),
                           [&](const auto& entry) { return entry.first == stub.SerialNum(); });
  return told == f485Restarted.end() || told->second != stub.WasConnectedAsTarget();
}

void TForm1::Reconnect485Stub(TTargetStub& stub) {
  std::erase_if(f485Restarted, [&](const auto& entry) { return entry.first == stub.SerialNum(); });
  f485Restarted.emplace_back(stub.SerialNum(), stub.WasConnectedAsTarget());
  stub.Reconnect();
}

void TForm1::Start485TargetUpdate() {
  TTirloWireless* controller = NetworkController();
  if (!controller || !f485Target) return;
  TSerialNum serial = f485Target->SerialNum();
  if (f485Target->SwitchToStub()) {
    SetUpdateButton(false);
    return;
  }
  Log("Error entering programming mode!");
  Failed(TUpdateFailure::EnterBootloader, serial, controller->LastRequestError());
}

void TForm1::Flash485Stub() {
  if (!f485Stub) return;
  TSerialNum serial = f485Stub->SerialNum();
  const TTirloUsbFirmware* image = FindFirmware(f485Stub->idProduct(), f485Stub->HWVersion());
  if (!image) {
    Log("Error reading firmware from resource!");
    Failed(TUpdateFailure::NoImage, serial);
    return;
  }
  uint64_t generation = f485StubGeneration;
  auto present = [this, generation] { return f485Stub && f485StubGeneration == generation; };
  TFlashHooks hooks{.Present = present, .Erased = nullptr, .Written = nullptr};
  TFlashResult result = TFlashingEngine(fView, TFlashingEngine::NetworkSequence()).Run(*f485Stub, *image, hooks);
  if (!result.Ok()) {
    Failed(result.Failure, serial, result.SeamError);
    return;
  }
  if (!present()) return;
  f485Stub->UpdateTargetInfo();
  f485Stub->GetStubHWInfo();
  Log("Firmware updated successfully!");
  fView.Finished({TUpdateOutcome::Succeeded, TUpdateFailure::None, 0, serial});
  // The new firmware has just been validated: start it.
  if (present()) Reconnect485Stub(*f485Stub);
}

// An up-to-date bootloader: a good flash is started, a bad one rewritten.
void TForm1::Validate485Stub() {
  if (!f485Stub) return;
  if (f485Stub->ValidateFlash()) {
    Log("Validate ok!");
    Reconnect485Stub(*f485Stub);
    return;
  }
  Log("Need to rewrite flash.");
  Log("Restoring firmware");
  ArmTimer([this] { Flash485Stub(); }, kTargetTimerInterval);
}

}  // namespace tirlo
