/*
 * Builds one record for each present device and turns the records into text or JSON. ListDevices
 * walks the device kinds, opens each path as an application device or as a bootloader, reads its
 * identity, looks up the image by product and hardware version, and stores a verdict. Targets
 * behind a controller become nested records, read while the controller is still open.
 * AddImageOrigins has to run between listing and output if the origins are to appear. The fields
 * past the verdict count only when Opened is true.
 */
#include "ui/cli/device_listing.h"

#include "app/update_verdict.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/device_kinds.h"
#include "app/update_verdict.h"
#include "devices/tirlo_stub_usb_device.h"
#include "devices/tirlo_target_usb_device.h"
#include "firmware/product_catalog.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

using json = nlohmann::json;

// Pads to four uppercase digits, so 26 becomes 0x001A.
std::string Hex4(uint16_t value) { return fmt::format("0x{:04X}", value); }

// A failed enumeration gives an empty result and its error is dropped, so the class then looks as
// if no device were present.
std::vector<std::string> PresentPaths(const TGUID& interfaceClass) {
  std::vector<std::string> paths;
  uint32_t error = 0;
  auto list = Devices().GetClassDevices(interfaceClass, error);
  if (!list) return paths;
  std::string path;
  for (uint32_t i = 0; list->InterfacePath(i, path) == 0; ++i) paths.push_back(path);
  return paths;
}

// Why a device could not be opened, when the system says more than that.
TListVerdict OpenFailure(uint32_t error) {
  if (error == kErrorBusy) return TListVerdict::Busy;
  if (error == kErrorAccessDenied) return TListVerdict::AccessDenied;
  return TListVerdict::CannotOpen;
}

// The window's verdict, as the listing names it.
TListVerdict ListVerdict(TUpdateVerdict verdict) {
  switch (verdict) {
    case TUpdateVerdict::Offer: return TListVerdict::UpdateAvailable;
    case TUpdateVerdict::NoImage: return TListVerdict::NoImage;
    case TUpdateVerdict::InvalidImage: return TListVerdict::InvalidImage;
    case TUpdateVerdict::Usb30Rule: return TListVerdict::Usb30Rule;
    case TUpdateVerdict::UpToDate:
    // Firmware newer than the image is listed as up to date as well: in both cases there is
    // nothing to offer.
    case TUpdateVerdict::NewerThanImage: break;
  }
  return TListVerdict::UpToDate;
}

// Needs an open device whose serial number and versions have been read. The stub version is
// fetched before the USB 3.0 question is put, and both happen only when an image exists; without
// one the issue counts as false. The image may be null when it reaches JudgeUpdate.
void Judge(TListedDevice& d, TCommonTirloUsbDevice& device, const TTirloUsbFirmwareCollection& images,
           TWinVer release) {
  const TTirloUsbFirmware* image = images.FindById(d.ProductId, d.VersionHW);
  if (image) {
    d.ImageVersion = image->VersionFW();
    device.GetStubVersion(nullptr);
  }
  d.Verdict = ListVerdict(JudgeUpdate(
      {.VersionFW = d.VersionFW, .Usb30Issue = image && device.HasUsb30CompatibilityIssue()}, image, release));
}

// A target as the window judges it: the image for its product and hardware,
// and whether its firmware is older.
TListedDevice DescribeTarget(const TTirloTargetObject& target, const TListedDevice& controller, bool bootloader,
                             const TTirloUsbFirmwareCollection& images) {
  TListedDevice d;
  d.Kind = bootloader ? "frame bootloader" : "frame";
  // A target has no path of its own; it is reached through the controller and takes over that
  // device's path and transport.
  d.Path = controller.Path;
  d.Opened = true;
  d.Model = fmt::format("{} {}", target.ModelDescription(), target.ModelType());
  d.Transport = controller.Transport;
  d.Serial = target.SerialNum();
  d.ProductId = target.idProduct();
  d.VersionHW = target.HWVersion();
  d.VersionFW = target.FWVersion();
  d.Locked = target.Locked();
  const TTirloUsbFirmware* image = images.FindById(d.ProductId, d.VersionHW);
  if (image) d.ImageVersion = image->VersionFW();
  d.Verdict = ListVerdict(JudgeUpdate({.VersionFW = d.VersionFW, .NeedsValidImage = true}, image, TWinVer{}));
  // Replaces the verdict only when a valid image is there to write. A target bootloader without
  // one keeps what JudgeUpdate said, so the listing still shows why it cannot be rewritten.
  if (bootloader && image && image->Valid()) d.Verdict = TListVerdict::Bootloader;
  return d;
}

// The targets answer only while powered: the bus is powered for the
// listing (and off again afterwards, as the updater leaves it), and read
// until two status tables in a row agree, the targets having started.
void DescribeNetworkTargets(TListedDevice& d, TTirloWireless& controller, const TTirloUsbFirmwareCollection& images) {
  constexpr int kStatusReads = 10;
  constexpr auto kStartTime = std::chrono::milliseconds(100);
  // Without power there is nothing to read, and the device is listed without targets. Past this
  // point no path returns before TurnPowerOff; keep it so when adding exits.
  if (!controller.TurnPowerOn()) return;
  std::vector<uint16_t> last;
  for (int read = 0; read < kStatusReads; ++read) {
    std::this_thread::sleep_for(kStartTime);
    // A failed read ends only the waiting; the targets the controller already holds are still
    // listed below.
    if (!controller.UpdateTargetsStatusTable(false)) break;
    std::vector<uint16_t> seen;
    for (int index = 1; index <= controller.NumTargets(); ++index)
      if (controller.Targets(index)) seen.push_back(static_cast<uint16_t>(index));
    // The first read has no predecessor, and an empty table would equal the empty initial value.
    // For example, reads of {1}, {1, 3}, {1, 3} stop at the third, after 300 ms; a table that
    // keeps changing is given up after ten reads, about one second.
    if (read > 0 && seen == last) break;
    last = std::move(seen);
  }
  for (int index = 1; index <= controller.NumTargets(); ++index) {
    TCustom485Target* target = controller.Targets(index);
    if (!target) continue;
    bool bootloader = dynamic_cast<TTargetStub*>(target) != nullptr;
    TListedDevice t = DescribeTarget(*target, d, bootloader, images);
    // Overwrites the frame names set by DescribeTarget, which serves both kinds of target.
    t.Kind = bootloader ? "network target bootloader" : "network target";
    t.Index = index;
    t.Class = bootloader ? "bootloader" : ProductOrUnknown(target->idProduct()).ListingText;
    d.Targets.push_back(std::move(t));
  }
  controller.TurnPowerOff();
}

// The concrete type of the device decides: a network controller is polled over its bus, a target
// controller reports its frame and its stub if present, and other devices add nothing.
void DescribeTargets(TListedDevice& d, TCommonTirloUsbDevice& device, const TTirloUsbFirmwareCollection& images) {
  if (auto* network = dynamic_cast<TTirloWireless*>(&device)) {
    DescribeNetworkTargets(d, *network, images);
    return;
  }
  auto* controller = dynamic_cast<TTirloTargetUsbDevice*>(&device);
  if (!controller) return;
  if (controller->Frame()) d.Targets.push_back(DescribeTarget(*controller->Frame(), d, false, images));
  if (controller->Stub()) d.Targets.push_back(DescribeTarget(*controller->Stub(), d, true, images));
}

// Takes ownership of a device that is not yet open. If opening fails, only kind, path and verdict
// are filled in, the verdict coming from the device's last error.
TListedDevice DescribeApplication(std::unique_ptr<TCommonTirloUsbDevice> device, std::string kind,
                                  const TTirloUsbFirmwareCollection& images, TWinVer release) {
  TListedDevice d;
  d.Kind = std::move(kind);
  d.Path = device->DevicePath();
  d.Opened = device->Open();
  if (!d.Opened) {
    d.Verdict = OpenFailure(device->LastError());
    return d;
  }
  d.Model = fmt::format("{} {}", device->ModelDescription(), device->ModelType());
  d.Transport = device->IsWinUsb() ? "winusb" : "driver";
  d.Serial = device->SerialNum();
  d.ProductId = device->DeviceDescriptor().idProduct;
  d.VersionHW = device->VersionHW();
  d.VersionFW = device->VersionFW();
  d.Locked = device->Locked();
  // Both reads must have succeeded, since a verdict from an unread version or serial number would
  // mean nothing. The targets are described either way.
  if (device->SerialNumRead() && device->VersionRead()) Judge(d, *device, images, release);
  else d.Verdict = TListVerdict::Unidentified;
  DescribeTargets(d, *device, images);
  device->Close();
  return d;
}

TListedDevice DescribeBootloader(const std::string& path, const TTirloUsbFirmwareCollection& images) {
  TListedDevice d;
  d.Kind = "bootloader";
  d.Path = path;
  TTirloStubUSBDevice stub(path);
  // Opened means more here than a successful open: serial number and hardware info must be read
  // too, or the record would have no identity. The chain stops at the first failure, and LastError
  // is then consulted for the verdict.
  d.Opened = stub.Open() && stub.GetSerialNum(nullptr) && stub.GetHardwareInfo();
  if (!d.Opened) {
    d.Verdict = OpenFailure(stub.LastError());
    return d;
  }
  d.Model = "USB bootloader";
  d.Transport = stub.IsWinUsb() ? "winusb" : "driver";
  d.Serial = stub.SerialNum();
  d.ProductId = stub.HWinfo().idProduct;
  d.VersionHW = stub.HWinfo().VersionHW;
  d.VersionFW = 0xFFFF;  // the bootloader runs, not the firmware
  d.Verdict = TListVerdict::Bootloader;
  if (const TTirloUsbFirmware* image = images.FindById(d.ProductId, d.VersionHW)) d.ImageVersion = image->VersionFW();
  stub.Close();
  return d;
}

}  // namespace

std::vector<TListedDevice> ListDevices(const TTirloUsbFirmwareCollection& images, const TParameterFile* parameters,
                                       TWinVer release, const std::function<bool(const std::string&)>& listed) {
  std::vector<TListedDevice> devices;
  for (const TDeviceKindRow& kind : DeviceKinds()) {
    if (kind.Route == TDeviceRoute::Ignored) continue;
    for (const std::string& path : PresentPaths(kind.Interface)) {
      // Asked before the device is created, so a path that is not wanted is never opened.
      if (listed && !listed(path)) continue;
      TListedDevice d = kind.Route == TDeviceRoute::Application
                            ? DescribeApplication(kind.Create(path), kind.Name, images, release)
                            : DescribeBootloader(path, images);
      // The pending step is looked up by serial number, which is filled in only for opened
      // devices.
      if (d.Opened && parameters) d.PendingStep = parameters->ReadUpdateStep(d.Serial);
      devices.push_back(std::move(d));
    }
  }
  return devices;
}

// These texts are also the verdict values in the JSON, so rewording one changes what scripts read.
const char* VerdictText(TListVerdict verdict) {
  switch (verdict) {
    case TListVerdict::CannotOpen: return "cannot open";
    case TListVerdict::AccessDenied: return "access denied";
    case TListVerdict::Busy: return "in use by another program";
    case TListVerdict::Unidentified: return "serial number unreadable (replug it)";
    case TListVerdict::UpToDate: return "up to date";
    case TListVerdict::UpdateAvailable: return "update available";
    case TListVerdict::NoImage: return "no image";
    case TListVerdict::InvalidImage: return "image damaged";
    case TListVerdict::Usb30Rule: return "update held back (USB 3.0 rule)";
    case TListVerdict::Bootloader: return "in bootloader (rewritten when the updater runs)";
  }
  return "unknown";
}

// Calls itself for the targets. Keys are left out rather than set to null when they do not apply:
// index and class appear for network targets only, identity and versions for opened devices only,
// targets when there are some.
json DevicesJson(const std::vector<TListedDevice>& devices) {
  json list = json::array();
  for (const TListedDevice& d : devices) {
    json j = {{"kind", d.Kind}, {"path", d.Path}, {"opened", d.Opened}, {"verdict", VerdictText(d.Verdict)}};
    if (d.Index > 0) {
      j["index"] = d.Index;
      j["class"] = d.Class;
    }
    if (d.Opened) {
      j["model"] = d.Model;
      j["transport"] = d.Transport;
      j["serial"] = d.Serial.ToStr();
      j["product_id"] = Hex4(d.ProductId);
      j["hardware_version"] = Hex4(d.VersionHW);
      // Compares the exact kind: a USB bootloader holds the 0xFFFF placeholder and gets null,
      // whereas a frame bootloader or network target bootloader shows the version it reported.
      j["firmware_version"] = d.Kind == "bootloader" ? json(nullptr) : json(Hex4(d.VersionFW));
      j["locked"] = d.Locked;
      j["pending_update_step"] = d.PendingStep;
      j["image_firmware_version"] = d.ImageVersion ? json(Hex4(*d.ImageVersion)) : json(nullptr);
      j["image_origin"] = d.ImageVersion ? json(d.ImageOrigin) : json(nullptr);
    }
    if (!d.Targets.empty()) j["targets"] = DevicesJson(d.Targets);
    list.push_back(j);
  }
  return list;
}

namespace {

// One device's lines; its targets follow, indented.
void AppendText(std::string& text, const TListedDevice& d, const std::string& indent) {
  if (!d.Opened) {
    // The line already says "cannot open", so that verdict adds nothing; Busy, for example, gives
    // "cannot open: in use by another program".
    std::string why = d.Verdict == TListVerdict::CannotOpen ? "" : std::string(": ") + VerdictText(d.Verdict);
    text += fmt::format("{}{}  {}  cannot open{}\n", indent, d.Kind, d.Path, why);
    return;
  }
  std::string firmware = d.Kind == "bootloader" ? "-" : Hex4(d.VersionFW);
  std::string image = d.ImageVersion ? Hex4(*d.ImageVersion) : "-";
  if (d.ImageVersion && !d.ImageOrigin.empty()) image += " (" + d.ImageOrigin + ")";
  text += fmt::format("{}{}  serial {}  product 0x{:04X}  hardware 0x{:04X}  firmware {}  image {}  {}{}\n", indent,
                      d.Model, d.Serial.ToStr(), d.ProductId, d.VersionHW, firmware, image, VerdictText(d.Verdict),
                      d.Locked ? "  locked" : "");
  // An empty indent marks a top-level device. Targets skip this line because their path and
  // transport are the controller's.
  if (indent.empty()) text += fmt::format("    {} ({})\n", d.Path, d.Transport);
  for (const TListedDevice& target : d.Targets) {
    std::string label = target.Index > 0 ? fmt::format("{} {} ({})", target.Kind, target.Index, target.Class)
                                         : target.Kind;
    // The label travels inside the indent, so the target's line starts with its kind and, on a
    // network, its index and class.
    AppendText(text, target, indent + "  " + label + ": ");
  }
}

}  // namespace

// Uses the same product and hardware version that found the image. Records without an image keep
// an empty origin.
void AddImageOrigins(std::vector<TListedDevice>& devices, const TUpdaterImages& images) {
  for (TListedDevice& d : devices) {
    if (d.ImageVersion) d.ImageOrigin = images.OriginOf(d.ProductId, d.VersionHW);
    AddImageOrigins(d.Targets, images);
  }
}

std::string DevicesText(const std::vector<TListedDevice>& devices) {
  if (devices.empty()) return "No device present.\n";
  std::string text;
  for (const TListedDevice& d : devices) AppendText(text, d, "");
  return text;
}

}  // namespace tirlo
