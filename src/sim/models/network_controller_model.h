#pragma once
// The network controller's firmware with its RS-485 bus of up to 16 targets.
//
//   sim::TDeviceState nc = sim::NetworkControllerState(kProductNetworkController, 3, 6);
//   sim::TNetworkTargetState t = sim::NetworkTargetState(kProductWirelessTarget, 5, 12);
//   t.FactoryKey = ...; t.FactoryTable = ...;      // to flash it with a real image
//   nc.Targets[3] = t;                              // bus index 1-16
//   nc.Targets[5] = sim::NetworkTargetState(kProductBlinker, 1, sim::kNoFirmware);  // a bootloader
//   auto dev = machine.Plug(sim::CreateDeviceModel(nc));
//   auto& model = dynamic_cast<sim::TNetworkControllerModel&>(*dev->Model());
//   model.TargetsPowered();                         // false until the power request
//   model.DetachTarget(3);                          // kept beside the controller
//   model.AttachTarget(3);                          // the same target back, started afresh
//   model.AttachTarget(7, sim::NetworkTargetState(kProductRapidFire, 2, 5));  // another one
//   model.Target(5);                                // the attached target's state, or null
//   nc.Sensors.push_back(sim::WirelessSensorState(sim::kWQ03, 1234, 3));  // before plugging, or
//   model.AddSensor(sim::WirelessSensorState(sim::kWQM01, 77, 5));        // later
//   model.Sensors()[0].Serial;                      // what a sensor keeps (serial, commands, ...)
//   model.RunSensors(100);                          // with SensorTickMs 0: 100 ms of sensor time
//
// Vendor requests: 0x81 serial number, 0x82 status table (16 bytes, byte i-1
// for bus index i: 0 nothing, 1 application, 2 bootloader; all 0 while the
// bus has no power), 0x86 versions (firmware, hardware), 0x89 / 0x8A lock /
// unlock with the controller's key, 0x8B lock state, 0x90 target power
// (wValue 1 on, 0 off), on product 0x22 only 0xA0 / 0xA1 priority target
// and 0xA2 / 0xA3 overcharge, 0xA4 command retries (read 1 byte, or plain
// with wValue) on hardware 2 and 3 from firmware 5 and hardware 4 from
// firmware 10, and the command channel: 0xF0 writes a command to the target
// at wIndex with the timeout word in wValue, 0xF1 (same wValue and wIndex)
// reads its answer.
//
// The channel: 0xF0 stalls for an index outside 1-16, an index without a
// target, or a bus without power; otherwise the controller carries the
// command, trying 1 + retries times while the target misses. 0xF1 answers
// the target's answer (cut to the length asked) and stalls when the target
// gave none. Every missed try costs the controller its wait: the timeout
// word (bit 15: milliseconds, else microseconds; 0: kDefaultTargetWaitUs).
// The time waited is counted in TargetWaitUs() and, multiplied by the
// state's TimeoutScale (0 in tests: no real waiting), delays the 0xF1.
//
// The data stream (the driver's read stream, or the bulk IN pipe over
// WinUSB) carries packets [length][id][payload]: 0x88 status (the 16 status
// bytes) whenever the occupied indexes change, 0xCC overcharge ([3][0xCC][1])
// and 0x44 target data ([length][0x44][index][sensor packet]; the index
// byte is the bus index with bit 5 set, as the controller sends it).
//
// Wireless sensors (wireless_sensor_model.h) look at the targets: while
// the bus has power and their target is on it running its application
// (a blinker has no receiver), they send their packets through it as
// target data and watch its frequencies for the symbols of a command.
// They run on the machine's timer every SensorTickMs of the state, their
// clock moving on as far each time; with SensorTickMs 0 only RunSensors
// moves it.
//
// Targets are powered only after the power request; turning the power off,
// and the controller leaving the bus, power-cycles them: they lose what
// they held in RAM and come up in their application when the flash holds a
// valid one, otherwise in their bootloader. The target command 0xF0
// restarts a target in its bootloader, the bootloader's 0x62 in its
// application. A target's first power-up runs the mode its state gives.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/models/application_model.h"
#include "sim/models/image_loader.h"
#include "sim/models/network_target.h"
#include "sim/models/wireless_sensor_model.h"

namespace tirlo::sim {

inline constexpr uint8_t kNumBusIndexes = 16;
// The controller's wait for a target when the timeout word is 0.
inline constexpr uint32_t kDefaultTargetWaitUs = 10000;

// Packet ids of the data stream.
inline constexpr uint8_t kPacketTargetData = 0x44;
inline constexpr uint8_t kPacketStatus = 0x88;
inline constexpr uint8_t kPacketOvercharge = 0xCC;

class TNetworkControllerModel : public TApplicationModel {
 public:
  explicit TNetworkControllerModel(TDeviceState state);

  TGUID InterfaceClass() const override { return kNetworkControllerInterfaceClass; }
  void Attached(TDevicePort& port) override;
  void Detached() override;
  uint32_t TakeRequestDelayMs() override;

  // The attached target at bus index `index` (1-16); null when none.
  const TNetworkTargetState* Target(uint8_t index) const;
  // Puts `target` on the bus at `index` (a target there is taken off first);
  // with power on it starts and the host is told. False for a bad index.
  bool AttachTarget(uint8_t index, TNetworkTargetState target);
  // Puts the target last taken off at `index` back; false when there is
  // none or one is attached.
  bool AttachTarget(uint8_t index);
  // Takes the target off (it is kept beside the controller); false when
  // none is attached there.
  bool DetachTarget(uint8_t index);
  // The target loses power for a moment: it leaves the bus and comes back
  // started afresh. False when none is attached or the bus has no power.
  bool PowerCycleTarget(uint8_t index);

  // Whether the targets have power (the power request).
  bool TargetsPowered() const { return fPowered; }
  // The mode each attached target ran in when the host's power request last
  // cut the bus's power, while it stays cut and no target was put on since:
  // the bus as the updater left it, before the power cut it makes when it
  // closes. Null otherwise.
  const std::map<uint8_t, TTargetMode>* ModesBeforePowerCut() const {
    return fModesBeforePowerCut ? &*fModesBeforePowerCut : nullptr;
  }
  uint8_t PriorityTarget() const { return fPriorityTarget; }
  // Overcharge of the target bus: sets the state and pushes the packet.
  // False on a controller without overcharge detection (product 0x0E).
  bool Overcharge();
  bool Overcharged() const { return fOvercharge != 0; }
  // Pushes a target-data packet from the target at `index`.
  void PushTargetData(uint8_t index, std::span<const uint8_t> sensorPacket);
  // Simulated time the controller has waited for targets that missed.
  uint64_t TargetWaitUs() const { return fWaitUs; }
  // The wireless sensors, in the order they were added; a test may change
  // one (battery, signal, path, rate, ...) between runs.
  const std::deque<TWirelessSensorState>& Sensors() const { return fState.Sensors; }
  std::deque<TWirelessSensorState>& Sensors() { return fState.Sensors; }
  // Adds a sensor; it starts sending at the next run.
  TWirelessSensorState& AddSensor(TWirelessSensorState sensor);
  // Moves the sensors' clock on by `ms` and lets them send what is due
  // (their queued answers at once). For tests with SensorTickMs 0; call it
  // on the thread that talks to the device.
  void RunSensors(uint32_t ms);
  // The sensors' clock, simulated microseconds since the controller came up.
  uint64_t SensorClockUs() const { return fSensorClockUs; }

  // Flash blocks target bootloaders have acknowledged, in all.
  uint32_t TargetBlocks() const { return fTargetBlocks; }
  // Whether the bootloader at `index` has erased since it last started.
  bool LoaderErased(uint8_t index) const;

 protected:
  std::optional<uint32_t> DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  std::span<const TRequestRule> DeviceRequests() const override;
  bool AcceptsRequest(const TSetupPacket& setup) const override;

 private:
  struct TPendingAnswer {
    uint16_t Timeout;
    uint16_t Index;
    std::optional<std::vector<uint8_t>> Answer;
    bool Block;  // a flash block the target's bootloader took
    uint64_t WaitUs;
  };

  TNetworkTargetState* AttachedTarget(uint8_t index);
  std::optional<uint32_t> ControllerRequest(const TSetupPacket& setup, std::span<uint8_t> data);
  bool SendCommand(const TSetupPacket& setup, std::span<const uint8_t> command);
  std::optional<uint32_t> ReadAnswer(const TSetupPacket& setup, std::span<uint8_t> data);
  void SetPower(bool on);
  bool HasRetrySetting() const;
  bool IsNewController() const;
  // The target starts afresh in `mode` (RAM lost).
  void StartTarget(uint8_t index, TNetworkTargetState& target, TTargetMode mode);
  std::array<uint8_t, kNumBusIndexes> StatusTable() const;
  std::map<uint8_t, TTargetMode> RunningModes() const;
  // Pushes a status packet when the table differs from the last one told.
  void TellStatus();
  void Tell(const std::array<uint8_t, kNumBusIndexes>& table);
  void PushPacket(std::span<const uint8_t> packet);
  // The next run of the sensors on the machine's timer.
  void ScheduleSensors();
  // What the sensor looking at `index` sees of it; nothing when it cannot
  // reach the host through it.
  std::optional<TSensorTargetView> SensorView(uint8_t index) const;

  std::array<TImageLoader, kNumBusIndexes> fLoaders;
  std::array<uint8_t, kNumBusIndexes> fToldStatus{};
  std::optional<TPendingAnswer> fPending;
  bool fPowered = false;
  std::optional<std::map<uint8_t, TTargetMode>> fModesBeforePowerCut;
  uint8_t fPriorityTarget = 0;
  uint8_t fOvercharge = 0;
  uint64_t fWaitUs = 0;
  uint32_t fRequestDelayMs = 0;
  uint32_t fTargetBlocks = 0;
  std::vector<TWirelessSensorModel> fSensors;  // one per fState.Sensors entry
  uint64_t fSensorClockUs = 0;
  // Alive while attached: a sensor run on the timer finds it gone after a
  // detach or the model's end.
  std::shared_ptr<bool> fAttachedToken;
  bool fSensorRunPending = false;
};

}  // namespace tirlo::sim
