/*
 * Builds the starting records of simulated devices and turns such a record into the model that
 * runs it. The public state functions pick a kind and a product id and leave the rest to
 * MakeState, which derives the processor and the serial number from them. A caller may adjust the
 * returned record, for example add a frame or targets, before CreateDeviceModel picks the model
 * class from its firmware version and kind.
 */
#include "sim/models/device_state.h"

#include "firmware/product_catalog.h"
#include "sim/models/network_controller_model.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/models/pulse_model.h"
#include "sim/models/target_controller_model.h"
#include "sim/models/trigger_model.h"
#include "sim/models/usb_bootloader_model.h"

namespace tirlo::sim {

const TGUID kTriggerInterfaceClass = kTriggerClass;
const TGUID kStubInterfaceClass = kStubClass;
const TGUID kSensorInterfaceClass = kSensorClass;
const TGUID kPulseInterfaceClass = kPulseClass;
const TGUID kTargetControllerInterfaceClass = kTargetControllerClass;
const TGUID kNetworkControllerInterfaceClass = kNetworkControllerClass;

namespace {

// Processor of each hardware generation: 147 and 235 for the older chips,
// an MSP430x5xx with USB inside for the later ones.
uint16_t ProcessorFor(uint16_t versionHW) {
  if (versionHW <= 2) return 147;
  if (versionHW == 3) return 235;
  return 5508;
}

// Fields not set here keep the defaults of TDeviceState: unlocked, calibration all 0xFF, factory
// key material zeroed. Product 32 with hardware 3 gets processor 235 and the serial bytes 0x21 and
// 0x04 in third and fourth place, since % 250 + 1 keeps both in 1-250. Two devices with the same
// product and hardware share a serial number unless the caller changes one.
TDeviceState MakeState(TDeviceKind kind, uint16_t productId, uint16_t versionHW, uint16_t versionFW) {
  TDeviceState s;
  s.Kind = kind;
  s.ProductId = productId;
  s.VersionHW = versionHW;
  s.StubVersionHW = versionHW;
  s.ProcessorId = ProcessorFor(versionHW);
  s.VersionFW = versionFW;
  // No byte 0x00 or 0xFF, so the serial number is a well-formed one.
  s.SerialNum.b = {0x21, 0x43, static_cast<uint8_t>(productId % 250 + 1),
                   static_cast<uint8_t>(versionHW % 250 + 1), 0x31, 0x32, 0x33, 0x34};
  s.DeviceKey.SetQ(0x1122334455667788ull);
  return s;
}

}  // namespace

TDeviceState SensorState(uint16_t versionHW, uint16_t versionFW) {
  TDeviceState s = MakeState(TDeviceKind::OpticalSensor, versionHW >= 5 ? kProductSensorLX02 : kProductSensor, versionHW, versionFW);
  // Must follow MakeState, which has already put 5508 here for this hardware.
  if (versionHW >= 5) s.ProcessorId = 5529;
  return s;
}

TDeviceState TriggerState(uint16_t versionHW, uint16_t versionFW) {
  return MakeState(TDeviceKind::Trigger, kProductTrigger, versionHW, versionFW);
}

TDeviceState PulseState(bool polar, uint16_t versionHW, uint16_t versionFW) {
  return MakeState(polar ? TDeviceKind::PulsePolar : TDeviceKind::PulseClip, polar ? kProductPulsePolar : kProductPulse,
                   versionHW, versionFW);
}

TDeviceState TargetControllerState(uint16_t versionHW, uint16_t versionFW) {
  return MakeState(TDeviceKind::TargetController, kProductTargetController, versionHW, versionFW);
}

TDeviceState NetworkControllerState(uint16_t productId, uint16_t versionHW, uint16_t versionFW) {
  return MakeState(TDeviceKind::NetworkController, productId, versionHW, versionFW);
}

std::unique_ptr<TDeviceModel> CreateDeviceModel(const TDeviceState& state) {
  // Tested before the kind, so a device without firmware gets the bootloader model whatever its
  // kind.
  if (state.VersionFW == kNoFirmware) return std::make_unique<TUsbBootloaderModel>(state);
  switch (state.Kind) {
    case TDeviceKind::OpticalSensor: return std::make_unique<TOpticalSensorModel>(state);
    case TDeviceKind::Trigger: return std::make_unique<TTriggerModel>(state);
    case TDeviceKind::PulseClip:
    case TDeviceKind::PulsePolar: return std::make_unique<TPulseModel>(state);
    case TDeviceKind::TargetController: return std::make_unique<TTargetControllerModel>(state);
    case TDeviceKind::NetworkController: return std::make_unique<TNetworkControllerModel>(state);
  }
  // Reached only with a Kind outside the enumerators, as each of them has its case above.
  return nullptr;
}

}  // namespace tirlo::sim
