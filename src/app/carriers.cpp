/*
 * Carries out an update flow's steps by passing them to a device or target object, and turns a
 * failed step into a log line, a Failed report and a false result. The carriers hold plain
 * pointers they do not own: SetTarget and SetStub fill them as the flow moves on, and Forget
 * clears them. Identity getters and Reconnect accept a null bootloader, but Identify and Restart
 * of the USB and network carriers use it unchecked, so it must be set before them. Each Record
 * gives the flow that carrier's fixed differences as data.
 */
#include "app/carriers.h"

#include "app/parameter_file.h"
#include "devices/tirlo_stub_usb_device.h"
#include "devices/tirlo_target_usb_device.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"

namespace tirlo {
namespace {

// Only reports. The caller still has to log its own line and return false to end its step.
void Failed(TFlowHost& host, TUpdateFailure reason, const TSerialNum& serial, uint32_t error) {
  host.Report({TUpdateOutcome::Failed, reason, error, serial});
}

// The frame and the network target sequences ask for 250 ms.
constexpr uint32_t kTargetTimerInterval = 250;

}  // namespace

// --- USB device ---

const TCarrierRecord& TUsbCarrier::Record() const {
  // Built once and shared by every USB carrier, so the returned reference stays valid for the rest
  // of the run.
  static const TCarrierRecord record{.Sequence = &TFlashingEngine::UsbSequence(),
                                     .TimerInterval = 0,
                                     .Decides = false,
                                     .ValidatesUpToDate = false,
                                     .OffersAgain = false,
                                     .NoImageToFlash = "Error: cannot load firmware from resource!"};
  return record;
}

TBootloader* TUsbCarrier::Bootloader() const { return fStub; }
TSerialNum TUsbCarrier::Serial() const { return fStub ? fStub->SerialNum() : TSerialNum(); }
uint16_t TUsbCarrier::ProductId() const { return fStub ? fStub->HWinfo().idProduct : 0; }
uint16_t TUsbCarrier::VersionHW() const { return fStub ? fStub->HWinfo().VersionHW : 0; }

bool TUsbCarrier::Identify(TFlowHost& host) {
  // The serial number is read first because the later log lines, failure reports and written steps
  // name the device by it. When this read fails, the report carries an empty serial number.
  if (!fStub->GetSerialNum(nullptr)) {
    host.View().AddLogLine("Error: cannot get STUB serial number! Try to replug device");
    Failed(host, TUpdateFailure::StubSerialNumber, {}, fStub->LastRequestError());
    return false;
  }
  host.View().AddLogLine("Stub plugged in, serial number is " + fStub->SerialNum().ToStr());
  if (!fStub->GetHardwareInfo()) {
    host.View().AddLogLine("Error: cannot read STUB hardware info!");
    Failed(host, TUpdateFailure::StubHardwareInfo, fStub->SerialNum(), fStub->LastRequestError());
    return false;
  }
  // Written only once both reads succeeded, so the step stands for a bootloader that is fully
  // identified.
  host.WriteStep(fStub->SerialNum(), kStepStubIdentified);
  return true;
}

// The serial number is read again before the erase; a failure ends the
// sequence without a message.
bool TUsbCarrier::Reidentify(TFlowHost& host) {
  if (fStub->GetSerialNum(nullptr)) return true;
  Failed(host, TUpdateFailure::StubSerialNumber, {}, fStub->LastRequestError());
  return false;
}

// The serial number is copied into the hooks, so they do not need fStub when they run later. The
// host is held by reference and must outlive them.
TFlashHooks TUsbCarrier::StepHooks(TFlowHost& host) {
  TSerialNum serial = fStub->SerialNum();
  return {.Present = nullptr,
          .Erased = [&host, serial] { host.WriteStep(serial, kStepErased); },
          .Written = [&host, serial] { host.WriteStep(serial, kStepWritten); }};
}

bool TUsbCarrier::Restart(TFlowHost& host) {
  host.View().AddLogLine("Leaving programming mode.");
  host.View().AddLogLine("If process does not respond please unplug and replug device.");
  // The step is written before the reconnect, while the bootloader is still held and can be asked
  // for its serial number.
  host.WriteStep(fStub->SerialNum(), kStepValidated);
  Reconnect();
  return true;  // the device's return is told by its parameter file
}

// False without a bootloader, which lets the flow call it after Forget.
bool TUsbCarrier::Reconnect() { return fStub && fStub->ReconnectUsb(); }

// --- Targets ---

TSerialNum TTargetCarrier::Serial() const {
  // The bootloader object comes first. Before the switch only the offered target is set, so its
  // serial number is used, and with neither an empty one is returned.
  if (const TTirloTargetObject* object = Object()) return object->SerialNum();
  return Target() ? Target()->SerialNum() : TSerialNum();
}

// This and the next two describe the bootloader object, not the offered target, so before SetStub
// they give 0, 0 and 0xFFFF.
uint16_t TTargetCarrier::ProductId() const { return Object() ? Object()->idProduct() : 0; }
uint16_t TTargetCarrier::VersionHW() const { return Object() ? Object()->HWVersion() : 0; }
uint16_t TTargetCarrier::VersionFW() const { return Object() ? Object()->FWVersion() : 0xFFFF; }

// --- Frame of a USB target controller ---

const TCarrierRecord& TFrameCarrier::Record() const {
  static const TCarrierRecord record{.Sequence = &TFlashingEngine::FrameSequence(),
                                     .TimerInterval = kTargetTimerInterval,
                                     .Decides = true,
                                     .ValidatesUpToDate = false,
                                     .OffersAgain = true,
                                     .NoImageToFlash = "Cannot load firwmare!"};
  return record;
}

TBootloader* TFrameCarrier::Bootloader() const { return fStub; }
const TTirloTargetObject* TFrameCarrier::Object() const { return fStub; }

// The cast is not checked at run time: the caller must pass a frame bootloader object or null.
void TFrameCarrier::SetStub(TTirloTargetObject* stub) { fStub = static_cast<TTirloStubTargetObject*>(stub); }

// The switch goes to the frame's own controller.
bool TFrameCarrier::SwitchToBootloader(TFlowHost& host) {
  // Taken before the switch, so that the failure report need not touch fTarget after it.
  TSerialNum serial = fTarget ? fTarget->SerialNum() : TSerialNum();
  // After Forget the controller is null, which lands in the failure branch with error code 0.
  if (fController && fController->SwitchTargetToStub()) return true;
  host.View().AddLogLine("Error entering programming mode!");
  Failed(host, TUpdateFailure::EnterBootloader, serial, fController ? fController->LastRequestError() : 0);
  return false;
}

// Nothing is read from the frame here, so this step cannot fail, unlike in the other two carriers.
bool TFrameCarrier::Identify(TFlowHost& host) {
  host.View().AddLogLine("Entered programming mode.");
  return true;
}

bool TFrameCarrier::Restart(TFlowHost& host) {
  host.View().AddLogLine("Firmware updated successfully!");
  return Reconnect();
}

bool TFrameCarrier::Reconnect() { return fController && fController->ReconnectTarget(); }

// The controller is set only by the constructor. Once forgotten, SetTarget and SetStub do not
// bring it back, and every later switch or reconnect fails.
void TFrameCarrier::Forget() {
  fController = nullptr;
  fTarget = nullptr;
  fStub = nullptr;
}

// --- Network target ---

const TCarrierRecord& TNetworkCarrier::Record() const {
  static const TCarrierRecord record{.Sequence = &TFlashingEngine::NetworkSequence(),
                                     .TimerInterval = kTargetTimerInterval,
                                     .Decides = true,
                                     .ValidatesUpToDate = true,
                                     .OffersAgain = true,
                                     .NoImageToFlash = "Error reading firmware from resource!"};
  return record;
}

TBootloader* TNetworkCarrier::Bootloader() const { return fStub; }
const TTirloTargetObject* TNetworkCarrier::Object() const { return fStub; }
// Both setters cast without a run-time check: the objects must be a bus target and a bus
// bootloader, or null.
void TNetworkCarrier::SetTarget(TTirloTargetObject* target) { fTarget = static_cast<TCustom485Target*>(target); }
void TNetworkCarrier::SetStub(TTirloTargetObject* stub) { fStub = static_cast<TTargetStub*>(stub); }
TTirloTargetObject* TNetworkCarrier::Target() const { return fTarget; }

bool TNetworkCarrier::SwitchToBootloader(TFlowHost& host) {
  TSerialNum serial = fTarget ? fTarget->SerialNum() : TSerialNum();
  if (fTarget && fTarget->SwitchToStub()) return true;
  host.View().AddLogLine("Error entering programming mode!");
  // The error code is kept by the target's controller, not by the target itself; it is 0 when
  // there is no target.
  uint32_t error = fTarget ? fTarget->TargetController().LastRequestError() : 0;
  Failed(host, TUpdateFailure::EnterBootloader, serial, error);
  return false;
}

bool TNetworkCarrier::Identify(TFlowHost& host) {
  if (!fStub->GetStubHWInfo()) {
    host.View().AddLogLine("Error reading target firmware info!");
    // Both failure reports use the serial number the object already holds, so they can name the
    // target even when the read itself failed.
    Failed(host, TUpdateFailure::StubHardwareInfo, fStub->SerialNum(), fStub->LastRequestError());
    return false;
  }
  // Only the success of the read counts here; the value is not used afterwards.
  TSerialNum serial;
  if (!fStub->GetSerialNum(serial)) {
    host.View().AddLogLine("Error reading target info!");
    Failed(host, TUpdateFailure::StubSerialNumber, fStub->SerialNum(), fStub->LastRequestError());
    return false;
  }
  host.View().AddLogLine("Entered programming mode.");
  return true;
}

// What is known of the bootloader is refreshed before the success line;
// then the new firmware is started.
bool TNetworkCarrier::Restart(TFlowHost& host) {
  // The results of both refreshes are ignored, so a failed one does not keep the new firmware from
  // being started.
  fStub->UpdateTargetInfo();
  fStub->GetStubHWInfo();
  host.View().AddLogLine("Firmware updated successfully!");
  return Reconnect();
}

bool TNetworkCarrier::Reconnect() { return fStub && fStub->Reconnect(); }

}  // namespace tirlo
