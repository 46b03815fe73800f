// The window's update attempts as the update history records them: begun at
// the click on Update, taken up with a bootloader that is found or comes
// back, ended with the outcome. The history never stops an update: a write
// that fails is logged once.
#include <fmt/format.h>

#include "app/main_form.h"
#include "devices/tirlo_target_object.h"

namespace tirlo {
namespace {

std::string ModelText(std::string description, const std::string& type) {
  if (!type.empty()) description += " " + type;
  return description;
}

// The USB device kind an image is made for.
const char* UsbKindName(const TTirloUsbFirmware* image) {
  if (image) {
    for (const TDeviceKindRow& kind : DeviceKinds())
      if (kind.Route == TDeviceRoute::Application && kind.Interface == image->DeviceGUID()) return kind.Name;
  }
  return "USB device";
}

void SetImage(THistoryRecord& r, const TTirloUsbFirmware* image) {
  if (!image) return;
  r.ToVersion = image->VersionFW();
  r.Image = image->Name();
}

}  // namespace

THistoryRecord TForm1::UsbAttempt(TCommonTirloUsbDevice& device, const TDeviceKindRow* kind) const {
  THistoryRecord r;
  r.Kind = kind ? kind->Name : "USB device";
  r.Model = ModelText(device.ModelDescription(), device.ModelType());
  r.Serial = device.SerialNum().ToStr();
  r.VersionHW = device.VersionHW();
  r.FromVersion = device.VersionFW();
  SetImage(r, FindFirmware(device.DeviceDescriptor().idProduct, device.VersionHW()));
  return r;
}

THistoryRecord TForm1::TargetAttempt(const TWorkKey& key, const TTirloTargetObject& target) const {
  THistoryRecord r;
  r.Kind = key.Carrier == TCarrierKind::Frame ? "frame" : "network target";
  r.Model = ModelText(target.ModelDescription(), target.ModelType());
  r.Serial = target.SerialNum().ToStr();
  if (key.Controller) r.ControllerSerial = key.Controller->SerialNum().ToStr();
  if (key.Carrier == TCarrierKind::NetworkTarget) r.Index = key.Index;
  r.VersionHW = target.HWVersion();
  r.FromVersion = target.FWVersion();
  SetImage(r, FindFirmware(target.idProduct(), target.HWVersion()));
  return r;
}

// A USB bootloader tells its product and hardware only; a target's tells
// the firmware its flash holds (0xFFFF: none).
THistoryRecord TForm1::FlowAttempt() const {
  const TCarrier& carrier = fFlow->Carrier();
  const TTirloUsbFirmware* image = FindFirmware(carrier.ProductId(), carrier.VersionHW());
  THistoryRecord r;
  if (const TTirloTargetObject* object = carrier.Object()) {
    r = TargetAttempt(fFlow->Key(), *object);
  } else {
    r.Kind = UsbKindName(image);
    r.Serial = carrier.Serial().ToStr();
    r.VersionHW = carrier.VersionHW();
    SetImage(r, image);
  }
  r.FromVersion.reset();
  if (carrier.VersionFW() != 0xFFFF) r.FromVersion = carrier.VersionFW();
  return r;
}

void TForm1::BeginAttempt(const THistoryRecord& object) {
  if (fHistory) HistoryWritten(fHistory->Begin(WithImageSet(object)));
}

void TForm1::BootloaderTaken(bool rewrite) {
  if (!fFlow) return;
  fView.BootloaderTaken(fFlow->Serial());
  if (!fHistory) return;
  THistoryRecord object = FlowAttempt();
  HistoryWritten(fHistory->Resume(object.Serial, rewrite ? &object : nullptr));
}

void TForm1::Report(const TUpdateResult& result) {
  Record(result);
  fView.Finished(result);
}

// A result without a serial number comes from the running flow before its
// bootloader told one: it is the flow's object's.
void TForm1::Record(const TUpdateResult& result) {
  TSerialNum serial = result.Serial;
  if (serial.IsEmpty() && FlowRunning()) serial = fFlow->Serial();
  if (fHistory && !serial.IsEmpty()) HistoryWritten(fHistory->End(serial.ToStr(), result));
}

void TForm1::HistoryWritten(bool written) {
  if (written || fHistoryFailed) return;
  fHistoryFailed = true;
  Log(fmt::format("Warning: cannot write the update history \"{}\"", fHistory->File().string()));
}

}  // namespace tirlo
