// The window's handling of the USB target controller's frame: describing
// the frame and offering its update, switching it to its bootloader and
// flashing the bootloader through the controller.
#include <fmt/format.h>

#include "app/flashing_engine.h"
#include "app/main_form.h"
#include "devices/tirlo_target_usb_device.h"

namespace tirlo {
namespace {

// Takes a USB target from its connection to the end of its firmware update, driven by the
// controller's callbacks. A connected target is compared with its image and, when older, offered
// on the update button; the click asks the controller to switch it to its bootloader. The
// bootloader arrives as a separate stub object, is judged again by its own version and is flashed
// from a timer. fTarget and fTargetStub point to the object being handled until its disconnect. An
// arrival is ignored while either is set, so the target's disconnect has to come before its stub's
// connect.
std::string Hex4(uint16_t value) { return fmt::format("{:04X}", value); }

}  // namespace

TTirloTargetUsbDevice* TForm1::TargetController() const {
  return static_cast<TTirloTargetUsbDevice*>(fHeld[static_cast<size_t>(TDeviceKind::TargetController)].get());
}

// A controller that needs no update itself reports its frame to the window.
void TForm1::AttachTargets(const TDeviceKindRow& kind, TCommonTirloUsbDevice& device) {
  // The kind test is what makes the unchecked cast below valid.
  if (kind.Kind != TDeviceKind::TargetController || device.Tag() != kTagDescribed) return;
  auto& controller = static_cast<TTirloTargetUsbDevice&>(device);
  controller.SetOnConnect([this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetConnected(c, t); });
  controller.SetOnDisconnect([this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetDisconnected(c, t); });
  controller.SetOnStubConnect([this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetStubConnected(c, t); });
  controller.SetOnStubDisconnect(
      [this](TTirloTargetUsbDevice& c, TTirloTargetObject& t) { TargetStubDisconnected(c, t); });
  controller.SetOnReject([this](TTirloTargetUsbDevice&, const std::string& text) { TargetRejected(text); });
  // Comes after the setters, so that a callback it triggers finds its handler in place.
  controller.NotifyIfConnected();
}

void TForm1::TargetConnected(TTirloTargetUsbDevice&, TTirloTargetObject& target) {
  if (fTarget || fTargetStub) return;
  fTarget = &target;
  const TTirloUsbFirmware* image = DescribeTarget(target);
  if (!image) return;
  // With image 0x0103, a target at 0x0102 is offered the update; one at 0x0103 or 0x0104 only gets
  // a verdict.
  if (target.FWVersion() < image->VersionFW()) {
    Log("Newer firmware found. Click 'UPDATE' to start");
    fView.SetUpdateCaption("Update");
    SetUpdateButton(true);
    // Captures no target: the click looks at fTarget afresh and does nothing if it has left.
    fClickAction = [this] { StartTargetUpdate(); };
    fView.TargetOffered(target, *image);
  } else {
    Log("Firmware is up to date.");
    fView.TargetVerdict(target, target.FWVersion() > image->VersionFW() ? TVerdict::NewerThanImage
                                                                         : TVerdict::UpToDate);
  }
}

// The description and the image the target is judged against; null when
// there is none or it does not check out.
const TTirloUsbFirmware* TForm1::DescribeTarget(const TTirloTargetObject& target) {
  Log("Connected target");
  Log("Serial number " + target.SerialNum().ToStr());
  Log(fmt::format("Target hardware version is 0x{}", Hex4(target.HWVersion())));
  Log(fmt::format("Target firmware version is 0x{}", Hex4(target.FWVersion())));
  const TTirloUsbFirmware* image = FindFirmware(target.idProduct(), target.HWVersion());
  if (!image) {
    Log("No firmware for this target");
    fView.TargetVerdict(target, TVerdict::NoImage);
    return nullptr;
  }
  if (!image->Valid()) {
    Log("Invalid firmware resource!");
    fView.TargetVerdict(target, TVerdict::InvalidImage);
    return nullptr;
  }
  return image;
}

void TForm1::TargetDisconnected(TTirloTargetUsbDevice&, TTirloTargetObject& target) {
  if (&target == fTarget) fTarget = nullptr;
}

// A frame or bootloader the controller reported that no object stands for.
void TForm1::TargetRejected(const std::string& text) { Log(text); }

void TForm1::StartTargetUpdate() {
  TTirloTargetUsbDevice* controller = TargetController();
  if (!controller || !fTarget) return;
  // Copied before the switch request, so that the failure report does not depend on fTarget still
  // being set.
  TSerialNum serial = fTarget->SerialNum();
  if (controller->SwitchTargetToStub()) {
    SetUpdateButton(false);
    return;
  }
  Log("Error entering programming mode!");
  Failed(TUpdateFailure::EnterBootloader, serial, controller->LastRequestError());
}

void TForm1::TargetStubConnected(TTirloTargetUsbDevice&, TTirloTargetObject& stub) {
  if (fTarget || fTargetStub) return;
  fTargetStub = &static_cast<TTirloStubTargetObject&>(stub);
  ++fTargetStubGeneration;
  Log("Entered programming mode.");
  const TTirloUsbFirmware* image = FindFirmware(stub.idProduct(), stub.HWVersion());
  if (!image) {
    Log("No firmware for this target");
    return;
  }
  // Tested before the comparison: as a number 0xFFFF is never below an image version, so an empty
  // flash would pass for up to date.
  if (stub.FWVersion() == 0xFFFF) {
    Log("Restoring update...");
  } else if (stub.FWVersion() >= image->VersionFW()) {
    Log("Firmware is up to date.");
    return;
  } else {
    Log("Updating firmware...");
  }
  // Flashing waits for the timer instead of running inside the controller's callback; the stub may
  // leave meanwhile, so FlashTargetStub checks for it again.
  ArmTimer([this] { FlashTargetStub(); }, kTargetTimerInterval);
}

void TForm1::TargetStubDisconnected(TTirloTargetUsbDevice&, TTirloTargetObject& stub) {
  if (&stub != fTargetStub) return;
  fTargetStub = nullptr;
  ++fTargetStubGeneration;
}

void TForm1::FlashTargetStub() {
  if (!fTargetStub) return;
  TSerialNum serial = fTargetStub->SerialNum();
  const TTirloUsbFirmware* image = FindFirmware(fTargetStub->idProduct(), fTargetStub->HWVersion());
  if (!image) {
    Log("Cannot load firwmare!");
    Failed(TUpdateFailure::NoImage, serial);
    return;
  }
  uint64_t generation = fTargetStubGeneration;
  // The pointer alone could match a different stub that arrived during the run. The count moves on
  // arrival and departure: a run begun at 1 sees 2 after the stub leaves and 3 after another
  // comes, and neither counts as present.
  TFlashHooks hooks{.Present = [this, generation] { return fTargetStub && fTargetStubGeneration == generation; },
                    .Erased = nullptr,
                    .Written = nullptr};
  TFlashResult result =
      TFlashingEngine(fView, TFlashingEngine::FrameSequence()).Run(*fTargetStub, *image, hooks);
  if (!result.Ok()) {
    Failed(result.Failure, serial, result.SeamError);
    return;
  }
  Log("Firmware updated successfully!");
  if (TTirloTargetUsbDevice* controller = TargetController()) controller->ReconnectTarget();
  fView.Finished({TUpdateOutcome::Succeeded, TUpdateFailure::None, 0, serial});
}

}  // namespace tirlo
