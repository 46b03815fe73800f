#include "app/main_form.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <system_error>

#include "app/device_interfaces.h"
#include "devices/tirlo_pulse_usb_device.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "devices/tirlo_stub_usb_device.h"
#include "devices/tirlo_trigger_usb_device.h"
#include "platform/embedded_resource.h"
#include "usb/device_notifier.h"
#include "platform/message_loop.h"
#include "platform/platform.h"

namespace tirlo {
namespace {

constexpr uintptr_t kTimer1 = 1;
constexpr int kMainMemorySize = 57088;

std::string Hex4(uint16_t value) { return fmt::format("{:04X}", value); }

bool SamePath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The sensor's calibration block as it is held in memory (little-endian words).
TCalibrationBytes CalibrationBytes(const TTirloSensorUsbDevice& sensor) {
  TCalibrationBytes bytes{};
  static_assert(sizeof(TCalibrationInfoBlock) == sizeof(TCalibrationBytes));
  std::memcpy(bytes.data(), &sensor.CalibrationRawData(), bytes.size());
  return bytes;
}

bool SetCalibrationBytes(TTirloSensorUsbDevice& sensor, const TCalibrationBytes& bytes) {
  TCalibrationInfoBlock block;
  std::memcpy(&block, bytes.data(), bytes.size());
  return sensor.SetCalibrationInfo(block);
}

}  // namespace

TForm1::TForm1(TUpdaterView& view, TAppSettings settings) : fView(view), fSettings(std::move(settings)) {
  fWindow = Messages().CreateWindow(
      [this](uint32_t msg, uintptr_t wParam, intptr_t lParam) { return WindowProc(msg, wParam, lParam); });
}

TForm1::~TForm1() = default;

intptr_t TForm1::WindowProc(uint32_t msg, uintptr_t wParam, intptr_t) {
  if (msg == kWmStartUpdate) {
    ClickUpdate();
  } else if (msg == kWmTimer && wParam == kTimer1) {
    Timer1Timer();
  }
  return 0;
}

bool TForm1::FormCreate() {
  if (!PrepareUserFolder()) return false;
  fParameters.emplace(fUserPath);
  LoadFirmwares();
  fActiveDevice = nullptr;
  fView.ClearLog();
  Log("Plug in device to update");
  SetUpdateButton(false);
  RegisterInterfaces();
  return true;
}

bool TForm1::PrepareUserFolder() {
  std::filesystem::path base = Environment().LocalDataFolder();
  fUserPath = base.empty() ? std::filesystem::path(kUserFolderName) : base / kUserFolderName;
  std::error_code error;
  if (!std::filesystem::is_directory(fUserPath, error)) std::filesystem::create_directory(fUserPath, error);
  if (std::filesystem::is_directory(fUserPath, error)) return true;
  fView.ShowError(fmt::format("Cannot access user folder \"{}\"", fUserPath.string()));
  return false;
}

void TForm1::LoadFirmwares() {
  // A missing or damaged set only shows later as a missing image: the
  // images read before the error stay usable.
  try {
    auto resource = FindEmbeddedResource(fSettings.FirmwareResource);
    fFirmwares.LoadFromResource(resource ? *resource : std::span<const uint8_t>());
  } catch (const std::exception&) {
  }
}

void TForm1::Log(std::string_view text) { fView.AddLogLine(text); }

TTirloUsbFirmware* TForm1::FindFirmware(uint16_t productId, uint16_t versionHW) const {
  return fFirmwares.FindById(productId, versionHW);
}

void TForm1::ClickUpdate() {
  if (fClickAction) fClickAction();
}

void TForm1::SetUpdateButton(bool enabled) {
  fUpdateEnabled = enabled;
  fView.SetUpdateEnabled(enabled);
}

std::vector<TCommonTirloUsbDevice*> TForm1::HeldDevices() const {
  std::vector<TCommonTirloUsbDevice*> devices;
  for (TCommonTirloUsbDevice* d : {static_cast<TCommonTirloUsbDevice*>(fTrigger.get()),
                                   static_cast<TCommonTirloUsbDevice*>(fStub.get()),
                                   static_cast<TCommonTirloUsbDevice*>(fSensor.get()),
                                   static_cast<TCommonTirloUsbDevice*>(fPulse.get())}) {
    if (d) devices.push_back(d);
  }
  for (const auto& d : fRetired) devices.push_back(d.get());
  return devices;
}

// --- Inspection and offer ---

TForm1::TInspectResult TForm1::InspectDevice(TCommonTirloUsbDevice& device) {
  device.SetTag(kTagOpened);
  fView.SetProgressPosition(0);
  if (!device.Open()) {
    Log("Cannot open USB device!");
    return TInspectResult::Freed;
  }
  int step = fParameters->ReadUpdateStep(device.SerialNum());
  bool restoreFailedBefore = step == kStepRestoreFailed;
  if (step == kStepSwitchRequested || step == kStepStubIdentified || restoreFailedBefore) {
    fParameters->WriteUpdateStep(device.SerialNum(), kStepNone);
  } else if (step == kStepValidated) {
    if (RestoreParameters(device)) {
      fParameters->WriteUpdateStep(device.SerialNum(), kStepNone);
      Log("SUCCESS! Firmware updated.");
      device.SetTag(kTagDescribed);
    } else {
      Log("Cannot restore device parameters.");
      Log("Try to replug device or use device-specific calibration tools.");
      fParameters->WriteUpdateStep(device.SerialNum(), kStepRestoreFailed);
      device.SetTag(kTagRestoreFailed);
    }
    return TInspectResult::Finished;
  } else if (step != kStepNone) {
    return TInspectResult::Keep;  // erased or written: its bootloader will finish
  }
  DescribeDevice(device, restoreFailedBefore);
  TTirloUsbFirmware* image = FindFirmware(device.DeviceDescriptor().idProduct, device.VersionHW());
  if (image) OfferUpdate(device, *image);
  return TInspectResult::Keep;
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

bool TForm1::AppliesUsb30Rule(TCommonTirloUsbDevice& device) {
  if (!fWinVer) fWinVer = Environment().OsRelease();
  return IsWindows8OrLater(*fWinVer) && device.HasUsb30CompatibilityIssue();
}

void TForm1::OfferUpdate(TCommonTirloUsbDevice& device, const TTirloUsbFirmware& image) {
  device.GetStubVersion(nullptr);  // a failure keeps the version it had
  if (AppliesUsb30Rule(device)) device.SetTag(kTagUsb30Blocked);
  fView.SetUpdateCaption("Update");
  if (device.VersionFW() >= image.VersionFW()) {
    Log("Firmware is up to date.");
    SetUpdateButton(false);
    device.SetTag(kTagDescribed);
  } else if (device.Tag() == kTagUsb30Blocked) {
    Log("Newer firmware found but you have device that may be");
    Log("NOT compatible with modern USB3.0 host drivers under Windows 8 or later");
    Log("It is recommended that you use older computer with Windows 7 OS");
    Log("or try virtual machine with USB2.0 emulation");
    Log("If you are not sure please contact " + fSettings.SupportContact);
    SetUpdateButton(false);
  } else {
    Log("Newer firmware found. To update click \"Update\" button");
    SetUpdateButton(true);
    fClickAction = [this] {
      if (fActiveDevice) StartUsbUpdate(*fActiveDevice);
    };
    device.SetTag(kTagOffered);
  }
  fActiveDevice = &device;
}

// --- Flashing ---

bool TForm1::UnlockIfNeeded(TCommonTirloUsbDevice& device) {
  if (!device.Locked() || device.VersionFW() <= 2) return true;
  std::optional<std::string> text = fView.AskSecret("Device is locked", "Please enter device key to unlock:");
  if (!text) return true;  // cancelled: go on without unlocking
  TDeviceKey key;
  if (key.FromStr(*text) && key.IsOk() && device.Unlock(key)) return true;
  fView.ShowError("Invalid device key or error unlocking device");
  return false;
}

void TForm1::StartUsbUpdate(TCommonTirloUsbDevice& device) {
  if (!UnlockIfNeeded(device)) return;
  if (!SaveParameters(device)) {
    Log("Error: cannot save device parameters!");
    return;
  }
  Log("Entering programming mode...");
  if (device.SwitchToStub()) device.SetTag(kTagSwitchingToStub);
  Log("If process does not respond, unplug and replug device.");
  Log("Entering programming mode. Wait...");
  fParameters->WriteUpdateStep(device.SerialNum(), kStepSwitchRequested);
}

void TForm1::ArmTimer(TClickAction action) {
  fTimerAction = std::move(action);
  fWindow->SetTimer(kTimer1, fTimerInterval);
}

void TForm1::Timer1Timer() {
  fWindow->KillTimer(kTimer1);
  if (auto action = std::move(fTimerAction)) action();
}

void TForm1::OnStubArrival(const std::string& path) {
  if (fStub) return;
  fStub = std::make_unique<TTirloStubUSBDevice>(path);
  ++fStubGeneration;
  if (!fStub->Open()) {
    Log("Error: cannot open USB device!");
    fStub.reset();
    ++fStubGeneration;
    return;
  }
  if (!fStub->GetSerialNum(nullptr)) {
    Log("Error: cannot get STUB serial number! Try to replug device");
    return;
  }
  Log("Stub plugged in, serial number is " + fStub->SerialNum().ToStr());
  if (!fStub->GetHardwareInfo()) {
    Log("Error: cannot read STUB hardware info!");
    return;
  }
  fParameters->WriteUpdateStep(fStub->SerialNum(), kStepStubIdentified);
  ArmTimer([this] { FlashStub(); });
}

void TForm1::OnStubRemoval(const std::string& path) {
  if (!fStub || !SamePath(fStub->DevicePath(), path)) return;
  fStub->Close();
  fStub.reset();
  ++fStubGeneration;
}

void TForm1::FlashStub() {
  if (!fStub || !fStub->GetSerialNum(nullptr)) return;
  TTirloStubUSBDevice& stub = *fStub;
  TSerialNum serial = stub.SerialNum();
  TTirloUsbFirmware* image = FindFirmware(stub.HWinfo().idProduct, stub.HWinfo().VersionHW);
  if (!image) {
    Log("Error: cannot load firmware from resource!");
    return;
  }
  Log("Erasing flash...");
  fView.Repaint();
  if (!stub.EraseFlash()) {
    Log("Error erasing flash!");
    return;
  }
  fParameters->WriteUpdateStep(serial, kStepErased);
  Log("Flash erased.");
  Log("Writing firmware...");
  fView.Repaint();
  if (!stub.SetSynchro(image->SynchroPacket())) {
    Log("Error: Set synchro failed!");
    return;
  }
  // A block the bootloader object rejects ends the sequence without a message.
  try {
    if (!WriteImageBlocks(*image)) return;
  } catch (const TFlashBlockError&) {
    return;
  }
  // The blocks went out; fStub is the same bootloader.
  fParameters->WriteUpdateStep(serial, kStepWritten);
  Log("Validating flash...");
  if (!fStub->ValidateFlash()) {
    Log("Error! Try to replug usb device.");
    return;
  }
  Log("Leaving programming mode.");
  Log("If process does not respond please unplug and replug device.");
  fParameters->WriteUpdateStep(serial, kStepValidated);
  fStub->ReconnectUsb();
}

bool TForm1::WriteImageBlocks(const TTirloUsbFirmware& image) {
  const uint8_t* memory = reinterpret_cast<const uint8_t*>(&image.Bin()->Main);
  int blockSize = static_cast<int>(fStub->RecommendedDataBlockSize());
  if (blockSize <= 0) return false;
  fView.SetProgressRange(0, kMainMemorySize);
  fView.SetProgressPosition(0);
  uint64_t generation = fStubGeneration;
  for (int offset = 0; offset < kMainMemorySize;) {
    int length = std::min(blockSize, kMainMemorySize - offset);
    if (!fStub->WriteFlash(static_cast<uint32_t>(offset), memory + offset, static_cast<uint32_t>(length))) {
      Log("Error writing flash!");
      return false;
    }
    offset += length;
    fView.SetProgressPosition(offset);
    Messages().ProcessMessages();
    if (!fStub || fStubGeneration != generation) {
      Log("Device disconnected.");
      return false;
    }
  }
  Log("Flash successfully written.");
  fView.SetProgressPosition(kMainMemorySize);
  return true;
}

// --- Parameter preservation ---

bool TForm1::SaveParameters(TCommonTirloUsbDevice& device) {
  if (!fParameters->WriteDoNotStoreParameters(device.SerialNum(), !device.NeedToRecoverOptionsAfterUpdate()))
    return false;
  if (auto* sensor = dynamic_cast<TTirloSensorUsbDevice*>(&device)) return SaveCalibration(*sensor);
  return true;
}

bool TForm1::SaveCalibration(TTirloSensorUsbDevice& sensor) {
  if (!sensor.GetCalibrationInfo()) {
    Log("Error: cannot read sensor calibration info!");
    return false;
  }
  if (!fParameters->WriteCalibration(sensor.SerialNum(), CalibrationBytes(sensor))) {
    Log("Error: cannot store calibration parameters!");
    return false;
  }
  return true;
}

bool TForm1::RestoreParameters(TCommonTirloUsbDevice& device) {
  std::optional<bool> doNotStore = fParameters->ReadDoNotStoreParameters(device.SerialNum());
  if (!doNotStore) return false;
  if (*doNotStore) return true;
  Log("Restoring device parameters...");
  if (auto* sensor = dynamic_cast<TTirloSensorUsbDevice*>(&device)) return RestoreCalibration(*sensor);
  return true;
}

bool TForm1::RestoreCalibration(TTirloSensorUsbDevice& sensor) {
  std::optional<TCalibrationBytes> block = fParameters->ReadCalibration(sensor.SerialNum());
  if (!block) {
    Log("Cannot read stored calibration info!");
    return false;
  }
  if (!SetCalibrationBytes(sensor, *block)) {
    Log("Error: cannot set calibration info! Try to replug sensor.");
    return false;
  }
  if (!sensor.ApplyCalibrationInfo()) {
    Log("Error: cannot flash calibration info! Try to replug sensor.");
    return false;
  }
  return true;
}

// --- Arrival and removal ---

void TForm1::RegisterInterfaces() {
  fDN = std::make_unique<TDeviceNotifier>();
  auto kind = [this](auto& field) {
    return std::make_pair(
        [this, &field](TDeviceNotifier*, const TGUID&, const std::string& path) { OnKindArrival(field, path); },
        [this, &field](TDeviceNotifier*, const TGUID&, const std::string& path) { OnKindRemoval(field, path); });
  };
  TDeviceNotifyObj ignored = [](TDeviceNotifier*, const TGUID&, const std::string&) {};
  auto [triggerIn, triggerOut] = kind(fTrigger);
  auto [sensorIn, sensorOut] = kind(fSensor);
  auto [pulseIn, pulseOut] = kind(fPulse);
  fDN->AddInterface(kTriggerInterface, triggerIn, triggerOut);
  fDN->AddInterface(
      kStubInterface, [this](TDeviceNotifier*, const TGUID&, const std::string& path) { OnStubArrival(path); },
      [this](TDeviceNotifier*, const TGUID&, const std::string& path) { OnStubRemoval(path); });
  fDN->AddInterface(kSensorInterface, sensorIn, sensorOut);
  fDN->AddInterface(kPulseInterface, pulseIn, pulseOut);
  // The two controller kinds are routed here once their updates are built.
  fDN->AddInterface(kNetworkControllerInterface, ignored, ignored);
  fDN->AddInterface(kTargetControllerInterface, ignored, ignored);
  fDN->AddInterface(kIgnoredFamilyInterface, ignored, ignored);
  fDN->FindDevices();
}

template <class TDevice>
void TForm1::OnKindArrival(std::unique_ptr<TDevice>& field, const std::string& path) {
  if (fActiveDevice) return;
  auto device = std::make_unique<TDevice>(path);
  switch (InspectDevice(*device)) {
    case TInspectResult::Freed:
      break;
    case TInspectResult::Finished:
      Retire(std::move(device));
      break;
    case TInspectResult::Keep:
      if (field) Retire(std::move(field));
      field = std::move(device);
      break;
  }
}

template <class TDevice>
void TForm1::OnKindRemoval(std::unique_ptr<TDevice>& field, const std::string& path) {
  if (!field || !SamePath(field->DevicePath(), path)) return;
  ReleaseDevice(std::move(field));
}

void TForm1::Retire(std::unique_ptr<TCommonTirloUsbDevice> device) {
  if (fActiveDevice == device.get()) fActiveDevice = nullptr;
  fRetired.push_back(std::move(device));
}

void TForm1::ReleaseDevice(std::unique_ptr<TCommonTirloUsbDevice> device) {
  if (device.get() == fActiveDevice) fActiveDevice = nullptr;
  device->Close();
  if (device->Tag() != kTagSwitchingToStub) fView.ClearLog();
  device.reset();
  SetUpdateButton(false);
}

void TForm1::FormClose() {
  for (TCommonTirloUsbDevice* d : {static_cast<TCommonTirloUsbDevice*>(fTrigger.get()),
                                   static_cast<TCommonTirloUsbDevice*>(fStub.get()),
                                   static_cast<TCommonTirloUsbDevice*>(fSensor.get()),
                                   static_cast<TCommonTirloUsbDevice*>(fPulse.get())}) {
    if (d) d->Close();
  }
  fActiveDevice = nullptr;
}

}  // namespace tirlo
