#pragma once
// What a simulated device keeps across its re-enumerations: identity, the
// firmware in its flash, its lock, its calibration and the bootloader's
// factory key material. The application model and the bootloader model of
// one device hand this record to each other when they switch.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "common/guid.h"
#include "common/serial_number.h"
#include "firmware/gost_crypt.h"
#include "sim/models/network_target.h"
#include "sim/models/target_frame.h"
#include "sim/models/wireless_sensor_state.h"

namespace tirlo::sim {

enum class TDeviceKind { OpticalSensor, Trigger, PulseClip, PulsePolar, TargetController, NetworkController };

// Interface classes the devices are announced under.
extern const TGUID kTriggerInterfaceClass;
extern const TGUID kStubInterfaceClass;
extern const TGUID kSensorInterfaceClass;
extern const TGUID kPulseInterfaceClass;
extern const TGUID kTargetControllerInterfaceClass;
extern const TGUID kNetworkControllerInterfaceClass;

// The vendor id of the simulated family.
inline constexpr uint16_t kSimVendorId = 0xF055;

struct TDeviceState {
  TDeviceKind Kind = TDeviceKind::OpticalSensor;
  uint16_t ProductId = 32;
  uint16_t VersionHW = 3;
  // The hardware version the bootloader reports; 0xFFFF for older
  // bootloaders that leave it unset.
  uint16_t StubVersionHW = 3;
  uint16_t ProcessorId = 235;
  uint16_t VersionFW = 10;  // kNoFirmware: the device comes up as its bootloader
  uint16_t StubVersion = 3;
  uint16_t StubCodeVersion = 1;
  uint16_t ProtocolMajor = 1;
  uint16_t ProtocolMinor = 2;
  TSerialNum SerialNum;
  TDeviceKey DeviceKey;
  bool Locked = false;
  // The sensor's calibration block in flash (20 bytes, 0xFF when erased).
  std::array<uint8_t, 20> Calibration;
  // The bootloader's factory key material.
  TGOSTKey FactoryKey{};
  TGOSTTable FactoryTable{};
  // Flash write cycles of the application area, for scenario reports.
  uint32_t FlashCount = 0;
  // The target controller's frame, attached or lying beside it; kept here
  // so that it stays with the controller through its own bootloader.
  std::optional<TFrameState> Frame;
  // The network controller's targets by bus index (1-16), attached or lying
  // beside it; kept here for the same reason.
  std::map<uint8_t, TNetworkTargetState> Targets;
  // The wireless sensors looking at the network controller's targets. A
  // deque, so the controller's sensor models keep their place in it when
  // one is added.
  std::deque<TWirelessSensorState> Sensors;
  // How often (real ms) the network controller's sensors run on the
  // machine's timer, each run moving their clock on as far; 0: they run
  // only when a test calls TNetworkControllerModel::RunSensors.
  uint32_t SensorTickMs = 5;
  // The network controller's retries of a target command that got no answer.
  uint8_t MaxCommandRetries = 1;
  // Real time per simulated microsecond the network controller waits for
  // its targets: 0 (the default) does not wait, 1 waits as the real one.
  double TimeoutScale = 0;

  TDeviceState() { Calibration.fill(0xFF); }
};

// Standard identities of the family, with the given serial number.
TDeviceState SensorState(uint16_t versionHW, uint16_t versionFW);
TDeviceState TriggerState(uint16_t versionHW, uint16_t versionFW);
TDeviceState PulseState(bool polar, uint16_t versionHW, uint16_t versionFW);
// A target controller without a frame; set Frame to attach one.
TDeviceState TargetControllerState(uint16_t versionHW, uint16_t versionFW);
// A network controller (product 0x000E with hardware 2 or 3, 0x0022 with
// hardware 4) with no targets; set Targets to put some on its bus.
TDeviceState NetworkControllerState(uint16_t productId, uint16_t versionHW, uint16_t versionFW);

class TDeviceModel;
// The model a device comes up as: its bootloader when it holds no valid
// firmware, otherwise its application firmware.
std::unique_ptr<TDeviceModel> CreateDeviceModel(const TDeviceState& state);

}  // namespace tirlo::sim
