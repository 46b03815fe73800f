/*
 * Keeps one constant table of device kinds and answers look-ups in it, so that creating and
 * routing a device is driven by data. The rows must follow the order of TDeviceKind, because
 * DeviceKindRow uses the enum value as the index.
 */
#include "app/device_kinds.h"

#include <array>

#include "app/parameter_keeper.h"
#include "devices/tirlo_pulse_usb_device.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "devices/tirlo_stub_usb_device.h"
#include "devices/tirlo_target_usb_device.h"
#include "devices/tirlo_trigger_usb_device.h"
#include "firmware/product_catalog.h"
#include "network/tirlo_wireless.h"

namespace tirlo {
namespace {

// Every instance has the same signature, so its address fits a row's Create pointer whatever the
// device type.
template <class TDevice>
std::unique_ptr<TCommonTirloUsbDevice> Create(std::string path) {
  return std::make_unique<TDevice>(std::move(path));
}

const TSensorCalibrationKeeper kSensorCalibration;

// The window registers the classes in this order, and closes held devices in it.
const std::array<TDeviceKindRow, kDeviceKindCount> kKinds{{
    {TDeviceKind::Trigger, kTriggerClass, TDeviceRoute::Application, "trigger", Create<TTirloTriggerUsbDevice>, nullptr},
    {TDeviceKind::Stub, kStubClass, TDeviceRoute::Bootloader, "bootloader", Create<TTirloStubUSBDevice>, nullptr},
    {TDeviceKind::Sensor, kSensorClass, TDeviceRoute::Application, "sensor", Create<TTirloSensorUsbDevice>,
     &kSensorCalibration},
    {TDeviceKind::Pulse, kPulseClass, TDeviceRoute::Application, "pulse", Create<TTirloPulseUsbDevice>, nullptr},
    {TDeviceKind::NetworkController, kNetworkControllerClass, TDeviceRoute::Application, "network controller",
     Create<TTirloWireless>, nullptr},
    {TDeviceKind::TargetController, kTargetControllerClass, TDeviceRoute::Application, "target controller",
     Create<TTirloTargetUsbDevice>, nullptr},
    {TDeviceKind::IgnoredFamily, kIgnoredFamilyClass, TDeviceRoute::Ignored, "other", nullptr, nullptr},
}};

}  // namespace

// The last row's Create is null, so a caller walking the table tests it or the route before
// calling it.
std::span<const TDeviceKindRow> DeviceKinds() { return kKinds; }

// No range check: Pulse has the value 3 and gives the fourth row.
const TDeviceKindRow& DeviceKindRow(TDeviceKind kind) { return kKinds[static_cast<size_t>(kind)]; }

}  // namespace tirlo
