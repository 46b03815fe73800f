#include "app/main_form.h"

#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "app/flashing_engine.h"
#include "app/parameter_keeper.h"
#include "app/update_verdict.h"
#include "devices/tirlo_stub_usb_device.h"
#include "devices/tirlo_target_usb_device.h"
#include "network/tirlo_wireless.h"
#include "platform/embedded_resource.h"
#include "platform/message_loop.h"
#include "platform/platform.h"
#include "platform/win_error.h"
#include "usb/device_notifier.h"

namespace tirlo {
namespace {

bool SamePath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string TForm1::Hex4(uint16_t value) { return fmt::format("{:04X}", value); }

TForm1::TForm1(TUpdaterView& view, TAppSettings settings) : fView(view), fSettings(std::move(settings)) {
  fWindow = Messages().CreateWindow(
      [this](uint32_t msg, uintptr_t wParam, intptr_t lParam) { return WindowProc(msg, wParam, lParam); });
}

TForm1::~TForm1() = default;

intptr_t TForm1::WindowProc(uint32_t msg, uintptr_t wParam, intptr_t) {
  if (msg == kWmStartUpdate) {
    ClickUpdate();
  } else if (msg == kWmTimer && wParam == kTimer1) {
    fWindow->KillTimer(kTimer1);
    if (FlowRunning() && !fFlashing) {
      fFlashing = true;
      fFlow->Flash();
      fFlashing = false;
    }
  } else if (msg == kWmTimer && wParam == kDeadlineTimer) {
    fWindow->KillTimer(kDeadlineTimer);
    if (FlowRunning() && !fFlashing) fFlow->Overdue();
  } else if (msg == kMsgNextWork) {
    TakeNewImages();
    NextWork();
  }
  return 0;
}

bool TForm1::FormCreate() {
  if (!PrepareUserFolder()) return false;
  fParameters.emplace(fUserPath);
  fHistory.emplace(fUserPath / kHistoryFileName, fSettings.Program);
  std::string problem;
  LoadFirmwares(problem);
  SetActiveDevice(nullptr);
  fView.ClearLog();
  Log("Plug in device to update");
  if (!problem.empty()) Log(problem);
  SetUpdateButton(false);
  RegisterInterfaces();
  return true;
}

// The data folder's missing parents are created too (a fresh account may
// have none); without a usable base folder nothing is written anywhere.
bool TForm1::PrepareUserFolder() {
  std::filesystem::path base = Environment().LocalDataFolder();
  fUserPath = base.empty() ? std::filesystem::path(kUserFolderName) : base / kUserFolderName;
  std::error_code error;
  if (!base.empty() && !std::filesystem::is_directory(fUserPath, error))
    std::filesystem::create_directories(fUserPath, error);
  if (!base.empty() && std::filesystem::is_directory(fUserPath, error)) return true;
  fView.ShowError(fmt::format("Cannot access user folder \"{}\"", fUserPath.string()));
  return false;
}

void TForm1::LoadFirmwares(std::string& problem) {
  // A missing or damaged set only shows later as a missing image: the
  // images read before the error stay usable.
  TTirloUsbFirmwareCollection builtIn;
  try {
    auto resource = FindEmbeddedResource(fSettings.FirmwareResource);
    builtIn.LoadFromResource(resource ? *resource : std::span<const uint8_t>());
  } catch (const std::exception&) {
  }
  fNewImages = std::make_unique<TUpdaterImages>(
      LoadUpdaterImages(builtIn, fUserPath, fSettings.TrustedKeys, problem));
  TakeNewImages();
}

void TForm1::StoredSetChanged() {
  std::string problem;
  LoadFirmwares(problem);
  if (!problem.empty()) Log(problem);
}

void TForm1::TakeNewImages() {
  if (!fNewImages || FlowRunning() || fActiveDevice || OfferShown()) return;
  fRetiredImages.push_back(std::move(fImages));
  fImages = std::move(fNewImages);
}

THistoryRecord TForm1::WithImageSet(const THistoryRecord& record) const {
  THistoryRecord r = record;
  for (int32_t i = 0; i < fImages->Images.Count(); ++i) {
    const TTirloUsbFirmware& fw = fImages->Images.get_Firmware(i);
    if (fw.Name() == r.Image && fw.VersionHW() == r.VersionHW && fw.VersionFW() == r.ToVersion) {
      r.ImageSet = fImages->Origins[static_cast<size_t>(i)];
      break;
    }
  }
  return r;
}

void TForm1::Log(std::string_view text) { fView.AddLogLine(text); }

TTirloUsbFirmware* TForm1::FindFirmware(uint16_t productId, uint16_t versionHW) const {
  return fImages->Images.FindById(productId, versionHW);
}

void TForm1::ClickUpdate() {
  if (fClickAction) fClickAction();
}

void TForm1::DeclineOffer() {
  if (!fOffer) return;
  fQueue.Park(*fOffer);
  fClickAction = nullptr;
  SetUpdateButton(false);
  fOffer.reset();
  PostNextWork();
}

void TForm1::SetUpdateButton(bool enabled) {
  fUpdateEnabled = enabled;
  fView.SetUpdateEnabled(enabled);
}

void TForm1::SetActiveDevice(TCommonTirloUsbDevice* device) {
  fActiveDevice = device;
  ++fActiveGeneration;
}

TTirloStubUSBDevice* TForm1::Stub() const {
  return dynamic_cast<TTirloStubUSBDevice*>(fHeld[static_cast<size_t>(TDeviceKind::Stub)].get());
}

std::vector<TCommonTirloUsbDevice*> TForm1::HeldDevices() const {
  std::vector<TCommonTirloUsbDevice*> devices;
  for (const auto& d : fHeld)
    if (d) devices.push_back(d.get());
  for (const auto& d : fRetired) devices.push_back(d.get());
  return devices;
}

// --- Inspection and offer ---

TForm1::TInspectResult TForm1::InspectDevice(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind) {
  TakeNewImages();
  device.SetTag(kTagOpened);
  fView.SetProgressPosition(0);
  if (!device.Open()) {
    Log("Cannot open USB device!");
    LogOpenError(device.LastError());
    // An arrival, no update attempt: the history has nothing to record.
    fView.Finished({TUpdateOutcome::Failed, TUpdateFailure::CannotOpenDevice, device.LastError(), {}});
    return TInspectResult::Freed;
  }
  // Parameters and update steps are kept by serial number: without it the
  // device could pick up another device's file, or lose its own calibration.
  if (!device.SerialNumRead() || !device.VersionRead()) {
    RejectUnidentified(device);
    return TInspectResult::Keep;
  }
  int step = fParameters->ReadUpdateStep(device.SerialNum());
  bool restoreFailedBefore = step == kStepRestoreFailed;
  if (step == kStepValidated || restoreFailedBefore) {
    if (FinishUpdate(device, kind, step)) return TInspectResult::Finished;
  } else if (step == kStepSwitchRequested || step == kStepStubIdentified) {
    WriteStep(device.SerialNum(), kStepNone);
  } else if (step != kStepNone) {
    return TInspectResult::Keep;  // erased or written: its bootloader will finish
  }
  DescribeDevice(device, restoreFailedBefore);
  TTirloUsbFirmware* image = FindFirmware(device.DeviceDescriptor().idProduct, device.VersionHW());
  if (image) OfferUpdate(device, *image, {.Carrier = TCarrierKind::Usb, .Path = device.DevicePath(), .Kind = &kind});
  else fView.Verdict(device, TVerdict::NoImage);
  return TInspectResult::Keep;
}

// The device is back after its flash was validated (step 5), or after a
// restore that failed at an earlier plug-in (step 6). True when the update is
// dealt with; false after a second failed restore: the device is then
// described with the notice, its parameters still in its file.
bool TForm1::FinishUpdate(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind, int step) {
  const TSerialNum serial = device.SerialNum();
  if (RestoreParameters(device, kind)) {
    WriteStep(serial, kStepNone);
    Log("SUCCESS! Firmware updated.");
    device.SetTag(kTagDescribed);
    Report({TUpdateOutcome::Succeeded, TUpdateFailure::None, 0, serial});
    return true;
  }
  // Nothing saved: a device found in its bootloader with no parameter file.
  bool nothingSaved = !fParameters->ReadDoNotStoreParameters(serial) ||
                      (kind.Parameters && !kind.Parameters->Saved(serial, *fParameters));
  TUpdateResult failed{TUpdateOutcome::RestoreFailed,
                       nothingSaved ? TUpdateFailure::NothingSaved : TUpdateFailure::None,
                       nothingSaved ? 0 : device.LastRequestError(), serial};
  if (step == kStepRestoreFailed) {
    WriteStep(serial, kStepNone);
    Report(failed);
    return false;
  }
  Log("Cannot restore device parameters.");
  Log("Try to replug device or use device-specific calibration tools.");
  WriteStep(serial, kStepRestoreFailed);
  device.SetTag(kTagRestoreFailed);
  Report(failed);
  return true;
}

// A device another program holds cannot be opened until that program lets go.
void TForm1::LogBusy(uint32_t error) {
  if (error == kErrorBusy) Log("The device is in use by another program. Close that program and replug device.");
}

// Why a device could not be opened, when the system's error tells: another
// program holds it, or the user has no access to it (no udev rule).
void TForm1::LogOpenError(uint32_t error) {
  LogBusy(error);
  if (error == kErrorAccessDenied && !fSettings.UsbAccessRule.empty())
    Log("Access to the device was denied. Install the udev rule " + fSettings.UsbAccessRule + " and replug device.");
}

void TForm1::RejectUnidentified(TCommonTirloUsbDevice& device) {
  device.SetTag(kTagDescribed);
  fView.ClearLog();
  Log(fmt::format("{} {}", device.ModelDescription(), device.ModelType()));
  if (!device.SerialNumRead()) Log("Error: cannot read the device's serial number, so it cannot be updated.");
  else Log("Error: cannot read the device's firmware version, so it cannot be updated.");
  Log("Please unplug and replug device.");
  fView.Verdict(device, TVerdict::Unidentified);
}

void TForm1::DescribeDevice(TCommonTirloUsbDevice& device, bool restoreFailedBefore) {
  device.SetTag(kTagDescribed);
  fView.ClearLog();
  if (restoreFailedBefore) {
    Log("Unable to restore device parameters.");
    Log("Please contact " + fSettings.SupportContact);
    Log("or use device-specific calibration tools.");
  }
  Log(fmt::format("{} {}", device.ModelDescription(), device.ModelType()));
  Log(fmt::format("Serial number: {}", device.SerialNum().ToStr()));
  Log(fmt::format("Product id is: 0x{}", Hex4(device.DeviceDescriptor().idProduct)));
  Log(fmt::format("Hardware version 0x{}", Hex4(device.VersionHW())));
  Log(fmt::format("Firmware version 0x{}", Hex4(device.VersionFW())));
}

TWinVer TForm1::Release() {
  if (!fWinVer) fWinVer = Environment().OsRelease();
  return *fWinVer;
}

void TForm1::OfferUpdate(TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image, const TWorkKey& key) {
  device.GetStubVersion(nullptr);  // a failure keeps the version it had
  TUpdateVerdict verdict =
      JudgeUpdate({.VersionFW = device.VersionFW(), .Usb30Issue = device.HasUsb30CompatibilityIssue()}, &image,
                  Release());
  fView.SetUpdateCaption("Update");
  SetActiveDevice(&device);
  switch (verdict) {
    case TUpdateVerdict::Usb30Rule:
      device.SetTag(kTagUsb30Blocked);
      Log("Newer firmware found but you have device that may be");
      Log("NOT compatible with modern USB3.0 host drivers under Windows 8 or later");
      Log("It is recommended that you use older computer with Windows 7 OS");
      Log("or try virtual machine with USB2.0 emulation");
      Log("If you are not sure please contact " + fSettings.SupportContact);
      SetUpdateButton(false);
      fView.Verdict(device, TVerdict::Usb30Rule);
      break;
    case TUpdateVerdict::Offer:
      Log("Newer firmware found. To update click \"Update\" button");
      Offer(key, [this] {
        if (fActiveDevice) StartUsbUpdate(*fActiveDevice);
      });
      device.SetTag(kTagOffered);
      fView.Offered(device, image);
      break;
    default:
      Log("Firmware is up to date.");
      SetUpdateButton(false);
      device.SetTag(kTagDescribed);
      fView.Verdict(device, verdict == TUpdateVerdict::NewerThanImage ? TVerdict::NewerThanImage : TVerdict::UpToDate);
      break;
  }
}

// --- Flashing ---

// False when the update must not go on: the key was refused, or the device
// left while the key box (a nested message loop) was open and is freed.
bool TForm1::UnlockIfNeeded(TCommonTirloUsbDevice& device) {
  if (!device.Locked() || device.VersionFW() <= 2) return true;
  uint64_t generation = fActiveGeneration;
  const TSerialNum serial = device.SerialNum();
  std::optional<std::string> text = fView.AskSecret("Device is locked", "Please enter device key to unlock:");
  if (fActiveGeneration != generation) {
    // The device left while the box was open: its attempt ends there.
    Record({TUpdateOutcome::Failed, TUpdateFailure::Disconnected, 0, serial});
    return false;
  }
  if (!text) return true;  // cancelled: go on without unlocking
  TDeviceKey key;
  if (key.FromStr(*text) && key.IsOk() && device.Unlock(key)) return true;
  TUpdateResult refused{TUpdateOutcome::Failed, TUpdateFailure::KeyRefused, device.LastRequestError(),
                        device.SerialNum()};
  fView.ShowError("Invalid device key or error unlocking device");
  Report(refused);
  return false;
}

void TForm1::StartUsbUpdate(TCommonTirloUsbDevice& device) {
  if (FlowRunning()) return;
  const TDeviceKindRow* kind = KindOf(device);
  BeginAttempt(UsbAttempt(device, kind));
  if (!UnlockIfNeeded(device)) return;
  if (!kind || !SaveParameters(device, *kind)) {
    Log("Error: cannot save device parameters!");
    Failed(TUpdateFailure::CannotSaveParameters, device.SerialNum(), device.LastRequestError());
    return;
  }
  Log("Entering programming mode...");
  if (device.SwitchToStub()) device.SetTag(kTagSwitchingToStub);
  Log("If process does not respond, unplug and replug device.");
  Log("Entering programming mode. Wait...");
  WriteStep(device.SerialNum(), kStepSwitchRequested);
  // Its bootloader belongs to this flow when it arrives.
  if (fOffer) EndOffer(*fOffer);
  StartFlow(std::make_unique<TUsbCarrier>(), {.Carrier = TCarrierKind::Usb, .Path = device.DevicePath()});
  fFlow->Switched(device.SerialNum());
}

void TForm1::Failed(TUpdateFailure reason, const TSerialNum& serial, uint32_t error) {
  Report({TUpdateOutcome::Failed, reason, error, serial});
}

// A USB bootloader belongs to the USB flow that switched its device; any
// other waits while a flow runs or an offer is on screen.
void TForm1::OnStubArrival(const std::string& path) {
  TWorkKey key{.Carrier = TCarrierKind::Usb, .Path = path, .Kind = &DeviceKindRow(TDeviceKind::Stub)};
  bool ownFlow = FlowRunning() && fFlow->Key().Carrier == TCarrierKind::Usb && fFlow->TakesBootloader();
  if (Stub() || (!ownFlow && (FlowRunning() || OfferShown()))) {
    fQueue.Push(key);
    return;
  }
  SetStub(DeviceKindRow(TDeviceKind::Stub).Create(path));
  TTirloStubUSBDevice& stub = *Stub();
  if (!stub.Open()) {
    Log("Error: cannot open USB device!");
    LogOpenError(stub.LastError());
    Failed(TUpdateFailure::CannotOpenStub, {}, stub.LastError());
    SetStub(nullptr);
    return;
  }
  if (!TakesStub(stub)) return;
  if (!ownFlow) StartFlow(std::make_unique<TUsbCarrier>(), key);
  static_cast<TUsbCarrier&>(fFlow->Carrier()).SetStub(&stub);
  fFlow->BootloaderArrived();
}

void TForm1::OnStubRemoval(const std::string& path) {
  fQueue.Drop({.Carrier = TCarrierKind::Usb, .Path = path});
  TTirloStubUSBDevice* stub = Stub();
  if (!stub || !SamePath(stub->DevicePath(), path)) return;
  if (fFlow && fFlow->Key().Carrier == TCarrierKind::Usb) {
    auto& carrier = static_cast<TUsbCarrier&>(fFlow->Carrier());
    if (carrier.Stub() == stub) carrier.SetStub(nullptr);
  }
  stub->Close();
  SetStub(nullptr);
  PostNextWork();  // another bootloader may wait for the place
}

void TForm1::SetStub(std::unique_ptr<TCommonTirloUsbDevice> stub) { Held(TDeviceKind::Stub) = std::move(stub); }

// A bootloader the settings do not give to this updater is closed and left
// as it is; one whose serial number cannot be read is taken, and its flow
// reports the failed read.
bool TForm1::TakesStub(TTirloStubUSBDevice& stub) {
  if (!fSettings.TakesBootloader || !stub.GetSerialNum(nullptr)) return true;
  if (fSettings.TakesBootloader(stub.SerialNum())) return true;
  Log("Bootloader " + stub.SerialNum().ToStr() + " is left alone: it is not this update's.");
  stub.Close();
  SetStub(nullptr);
  PostNextWork();
  return false;
}

// --- Parameter preservation ---

bool TForm1::SaveParameters(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind) {
  if (!fParameters->WriteDoNotStoreParameters(device.SerialNum(), !device.NeedToRecoverOptionsAfterUpdate()))
    return false;
  return !kind.Parameters || kind.Parameters->Save(device, *fParameters, fView);
}

bool TForm1::RestoreParameters(TCommonTirloUsbDevice& device, const TDeviceKindRow& kind) {
  std::optional<bool> doNotStore = fParameters->ReadDoNotStoreParameters(device.SerialNum());
  if (!doNotStore) return false;
  if (*doNotStore) return true;
  Log("Restoring device parameters...");
  return !kind.Parameters || kind.Parameters->Restore(device, *fParameters, fView);
}

// --- Arrival and removal ---

void TForm1::RegisterInterfaces() {
  fDN = std::make_unique<TDeviceNotifier>();
  for (const TDeviceKindRow& kind : DeviceKinds()) {
    TDeviceNotifyObj in = [](TDeviceNotifier*, const TGUID&, const std::string&) {};
    TDeviceNotifyObj out = in;
    if (kind.Route == TDeviceRoute::Application) {
      in = [this, &kind](TDeviceNotifier*, const TGUID&, const std::string& path) { OnKindArrival(kind, path); };
      out = [this, &kind](TDeviceNotifier*, const TGUID&, const std::string& path) { OnKindRemoval(kind, path); };
    } else if (kind.Route == TDeviceRoute::Bootloader) {
      in = [this](TDeviceNotifier*, const TGUID&, const std::string& path) { OnStubArrival(path); };
      out = [this](TDeviceNotifier*, const TGUID&, const std::string& path) { OnStubRemoval(path); };
    }
    fDN->AddInterface(kind.Interface, in, out);
  }
  fDN->FindDevices();
}

const TDeviceKindRow* TForm1::KindOf(const TCommonTirloUsbDevice& device) const {
  for (const TDeviceKindRow& kind : DeviceKinds())
    if (fHeld[static_cast<size_t>(kind.Kind)].get() == &device) return &kind;
  return nullptr;
}

// A USB device waits while another holds the screen or a flow runs (a USB
// flow waiting for its device's return excepted: that arrival may be it),
// and a controller while the one it would replace still has work.
void TForm1::OnKindArrival(const TDeviceKindRow& kind, const std::string& path) {
  TWorkKey key{.Carrier = TCarrierKind::Usb, .Path = path, .Kind = &kind};
  if (!Ready(key) && !ReturnsFromItsUpdate(kind, path)) {
    fQueue.Push(key);
    return;
  }
  std::unique_ptr<TCommonTirloUsbDevice> device = kind.Create(path);
  TInspectResult result = InspectDevice(*device, kind);
  if (result != TInspectResult::Freed && FlowRunning() && fFlow->Key().Carrier == TCarrierKind::Usb &&
      fFlow->TakesBootloader() && device->SerialNum() == fFlow->Serial())
    fFlow->Abandon();  // the device is back: updated, or never switched
  switch (result) {
    case TInspectResult::Freed:
      break;
    case TInspectResult::Finished:
      Retire(std::move(device), kind);
      break;
    case TInspectResult::Keep:
      if (Held(kind.Kind)) Retire(std::move(Held(kind.Kind)), kind);
      Held(kind.Kind) = std::move(device);
      AttachTargets(kind, *Held(kind.Kind));
      break;
  }
}

// The device a USB flow switched is let through whatever holds the screen:
// back from its update, or back without having switched, its flow is over.
bool TForm1::ReturnsFromItsUpdate(const TDeviceKindRow& kind, const std::string& path) {
  if (!FlowRunning() || fFlashing || fFlow->Key().Carrier != TCarrierKind::Usb || !fFlow->TakesBootloader())
    return false;
  std::unique_ptr<TCommonTirloUsbDevice> probe = kind.Create(path);
  bool same = probe->Open() && probe->SerialNumRead() && probe->SerialNum() == fFlow->Serial();
  probe->Close();
  return same;
}

bool TForm1::WaitsForItsController(const TDeviceKindRow& kind) const {
  const auto& held = fHeld[static_cast<size_t>(kind.Kind)];
  return CarriesTargets(kind) && held && HasWork(*held);
}

bool TForm1::HasWork(const TCommonTirloUsbDevice& controller) const {
  return (FlowRunning() && fFlow->Key().Controller == &controller) ||
         (fOffer && fOffer->Controller == &controller) || fQueue.HasWorkOf(&controller);
}

void TForm1::OnKindRemoval(const TDeviceKindRow& kind, const std::string& path) {
  fQueue.Drop({.Carrier = TCarrierKind::Usb, .Path = path});
  std::unique_ptr<TCommonTirloUsbDevice>& held = Held(kind.Kind);
  if (!held || !SamePath(held->DevicePath(), path)) return;
  TurnNetworkPowerOff(*held);
  ReleaseDevice(std::move(held), kind);
}

// A retired controller is closed: its targets are announced gone, so no
// reference to them outlives it, and it reports no new ones.
void TForm1::Retire(std::unique_ptr<TCommonTirloUsbDevice> device, const TDeviceKindRow& kind) {
  if (fActiveDevice == device.get()) SetActiveDevice(nullptr);
  // Its handlers go first, so nothing it reports while closing reaches the window.
  if (DetachTargets(*device, kind)) device->Close();
  fRetired.push_back(std::move(device));
}

void TForm1::ReleaseDevice(std::unique_ptr<TCommonTirloUsbDevice> device, const TDeviceKindRow& kind) {
  if (device.get() == fActiveDevice) SetActiveDevice(nullptr);
  if (fOffer && fOffer->Carrier == TCarrierKind::Usb && SamePath(fOffer->Path, device->DevicePath())) fOffer.reset();
  DetachTargets(*device, kind);
  device->Close();
  if (device->Tag() != kTagSwitchingToStub) fView.ClearLog();
  device.reset();
  SetUpdateButton(false);
  PostNextWork();
}

// In the order of the kind table: the USB devices, then the network
// controller (its targets' power off first), then the target controller.
void TForm1::FormClose() {
  for (const auto& device : fHeld) {
    if (!device) continue;
    TurnNetworkPowerOff(*device);
    device->Close();
  }
  SetActiveDevice(nullptr);
  if (fFlow) fFlow->Abandon();
}

}  // namespace tirlo
