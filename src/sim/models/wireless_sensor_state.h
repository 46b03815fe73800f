#pragma once
// A wireless sensor of the network controller's bus: a battery-powered
// aiming sensor that looks at one target and radios its packets to it; the
// target hands them to the controller, which pushes them to the host as
// target data. What is recorded here is the sensor's configuration (model,
// serial number, target, battery, what it aims at, how often it sends, its
// faults) and what it keeps in its own flash (serial number, calibration
// scale, voltage steps, the commands it carried out). It lives in the
// controller's TDeviceState, so it stays through the controller's trips to
// its USB bootloader.
//
//   sim::TWirelessSensorState s = sim::WirelessSensorState(sim::kWQ03, 1234, 3);  // WQ-03 at target 3
//   s.BatteryRaw = sim::SensorBatteryRaw(sim::kWQ03, 3.9);
//   s.Path = {{0, 0}, {10, -5}};       // points in target units, one per point sent, cyclic
//   s.Rate = 50;                       // packets per second
//   s.Inverted = true;                 // bytes 1.. sent inverted, flag bit 6
//   nc.Sensors.push_back(s);           // nc: the controller's TDeviceState
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tirlo::sim {

// Hardware ids (model numbers) of the sensors.
inline constexpr uint8_t kWQM01 = 0;
inline constexpr uint8_t kWQ03 = 2;
inline constexpr uint8_t kWQM02 = 3;
inline constexpr uint8_t kWQ02 = 4;
inline constexpr uint8_t kWQ03V2 = 5;
inline constexpr uint8_t kWQ05 = 6;
inline constexpr uint8_t kWQM02V2 = 7;
inline constexpr uint8_t kWQM02V3 = 8;

// What the sensor sees of its target's light.
enum class TWirelessSignal {
  Normal,  // data packets with points
  Low,     // WQ-03 family: low-signal packets with the amplitudes; WQ-M01, WQ-02: data packets
  None,    // no-signal packets
};

// A point of the path the sensor aims along, in the target's own length
// unit, relative to the target's centre: what the host should compute.
struct TSensorPathPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const TSensorPathPoint&) const = default;
};

// A fault on the packets the sensor sends: every Every-th packet (counted
// from the first packet sent, 1 = every packet) is spoilt.
struct TSensorPacketFault {
  enum class TKind {
    Truncated,     // only the first half of the bytes reaches the host; the length field still claims all
    Corrupted,     // the content bytes (4 and on) are garbled; header and length stay
    UnknownModel,  // the model byte names model 1, which has no class
  };
  TKind Kind = TKind::Truncated;
  uint32_t Every = 1;
};

// A command the sensor received in full (start to end symbol).
struct TSensorCommandRecord {
  uint8_t Code = 0;           // 0xF0 calibration scale, 0xF1 serial number, 0xF2 / 0xF3 voltage
  std::vector<uint8_t> Data;  // the data bytes after the count byte
  bool CarriedOut = false;    // false: the sensor cancelled it
};

struct TWirelessSensorState {
  uint8_t Model = kWQ03;  // the hardware id
  uint16_t Serial = 1;
  uint8_t TargetIndex = 1;  // the bus index of the target it looks at (1-16)
  uint8_t BatteryRaw = 150;
  // The points the sensor aims at, one per point it sends (the WQ-03 family
  // sends two per packet), from the first again after the last.
  std::vector<TSensorPathPoint> Path{TSensorPathPoint{}};
  uint32_t Rate = 50;  // packets per second; 0: the sensor only answers commands
  bool Inverted = false;
  TWirelessSignal Signal = TWirelessSignal::Normal;
  std::array<uint8_t, 8> LowSignalAmplitudes{20, 24, 22, 18, 21, 23, 19, 20};
  std::vector<TSensorPacketFault> Faults;
  // WQ-M01 and WQ-02: the distance coefficient the slow channel carries,
  // and the crystal start-up bytes (mode, tries, low tries).
  double DistanceK = 4.0;
  std::array<uint8_t, 3> XT{1, 2, 0};
  // WQ-03 family: the distance word of the slow channel (10000 stands for
  // the target at its nominal distance: the host's scale is LedsDistance / 50).
  uint16_t DistanceWord = 10000;
  // WQ-M02V3: its crystal oscillator failed (status bit 0).
  bool CrystalFailure = false;
  // Off: the sensor sends nothing and sees nothing.
  bool On = true;

  // Kept in the sensor's flash, changed by the commands the host sends.
  std::optional<uint32_t> CalibrationScale;  // 0xF0
  int VoltageSteps = 0;                      // WQ-03V2: +1 per 0xF2, -1 per 0xF3
  std::vector<TSensorCommandRecord> Commands;
  uint32_t AbandonedCommands = 0;  // the host went idle (symbol 53) in the middle of one
  uint64_t PacketsSent = 0;
};

// A sensor of `model` with `serial`, looking at the target at `targetIndex`.
TWirelessSensorState WirelessSensorState(uint8_t model, uint16_t serial, uint8_t targetIndex);

// Whether `model` is one of the eight models.
bool IsSensorModel(uint8_t model);
// WQ-03, WQ-03V2, WQ-05, WQ-M02, WQ-M02V2, WQ-M02V3: positions, commands.
bool IsWQ03Family(uint8_t model);
// "WQ-03", ...; empty for an unknown model.
std::string_view SensorModelName(uint8_t model);
std::optional<uint8_t> SensorModelFromName(std::string_view name);

// The battery voltage the host reads from a raw byte, and the raw byte
// nearest to `volts` (0-255).
double SensorBatteryVolts(uint8_t model, uint8_t raw);
uint8_t SensorBatteryRaw(uint8_t model, double volts);

}  // namespace tirlo::sim
