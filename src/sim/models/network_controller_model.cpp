/*
 * Simulates a controller that carries USB vendor requests to targets on its bus and pushes packets
 * back to the host. SendCommand runs a command at once and parks the outcome in fPending, where
 * ReadAnswer collects it when the index and timeout word match. Power, attach, detach and restart
 * change the targets' state first and call TellStatus afterwards, which pushes a status packet
 * only if the table differs from fToldStatus. Sensors run on a separate timer chain and send
 * through PushTargetData. Targets are keyed by bus index from 1, while the loader and status
 * arrays use the index minus one.
 */
#include "sim/models/network_controller_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "firmware/product_catalog.h"
#include "sim/models/network_target_firmware.h"

namespace tirlo::sim {

namespace {

constexpr uint8_t kSerialNum = 0x81;
constexpr uint8_t kStatusTable = 0x82;
constexpr uint8_t kVersion = 0x86;
constexpr uint8_t kLock = 0x89;
constexpr uint8_t kUnlock = 0x8A;
constexpr uint8_t kGetLocked = 0x8B;
constexpr uint8_t kPower = 0x90;
constexpr uint8_t kSetPriorityTarget = 0xA0;
constexpr uint8_t kGetPriorityTarget = 0xA1;
constexpr uint8_t kResetOvercharge = 0xA2;
constexpr uint8_t kGetOvercharge = 0xA3;
constexpr uint8_t kCommandRetries = 0xA4;
constexpr uint8_t kTargetCommand = 0xF0;
constexpr uint8_t kTargetAnswer = 0xF1;
constexpr uint8_t kSwitchToStub = 0xFF;  // the common request: the controller leaves the bus

constexpr uint16_t kMaxCommandSize = 64;
// The controller sets this bit in the index byte of its target-data packets.
constexpr uint8_t kIndexByteBit = 0x20;
constexpr uint8_t kBulkInPipe = 0x81;

// wValue carries the power state, the priority target, the retry count and
// the timeout word of the command channel; every other request takes 0.
constexpr auto kRequests = ValueZeroUnlessArgument({
    ReadRequest(kSerialNum, 8),
    ReadRequest(kStatusTable, kNumBusIndexes),
    ReadRequest(kVersion, 4),
    WriteRequest(kLock, 8),
    WriteRequest(kUnlock, 8),
    ReadRequest(kGetLocked, 1),
    PlainRequest(kPower).ValueArgument(),
    PlainRequest(kSetPriorityTarget).ValueArgument(),
    ReadRequest(kGetPriorityTarget, 1),
    PlainRequest(kResetOvercharge),
    ReadRequest(kGetOvercharge, 1),
    TRequestRule{kTargetCommand, TDataStage::Out, 1, kMaxCommandSize, true, TValueUse::Argument},
    TRequestRule{kTargetAnswer, TDataStage::In, kMaxCommandSize, kMaxCommandSize, true, TValueUse::Argument},
});
// 0xA4 reads the count, or sets it from wValue without a data stage.
constexpr auto kRetryRules = ValueZeroUnlessArgument({
    ReadRequest(kCommandRetries, 1),
    PlainRequest(kCommandRetries).ValueArgument(),
});

// Covers 0xA0 to 0xA3. The retry request 0xA4 lies outside because it depends on hardware and
// firmware versions, not on the product.
bool IsNewControllerRequest(uint8_t request) { return request >= kSetPriorityTarget && request <= kGetOvercharge; }

// The controller's wait for an answer: bit 15 set counts milliseconds.
uint64_t WaitUs(uint16_t timeout) {
  // The word 500 waits 500 microseconds, 0x8064 waits 100 milliseconds, that is 100000
  // microseconds, and 0 takes the default of 10000. The multiplication is done in 64 bits.
  if (timeout == 0) return kDefaultTargetWaitUs;
  return timeout & 0x8000 ? uint64_t{timeout & 0x7FFFu} * 1000 : timeout;
}

// Takes an unsigned so that a 16-bit wIndex is judged whole: 0x0103 is refused here, while cut to
// a byte first it would pass as 3.
bool ValidIndex(unsigned index) { return index >= 1 && index <= kNumBusIndexes; }

// The first fault of the target that `command` hits, consumed.
std::optional<TTargetFault> TakeFault(TNetworkTargetState& target, uint8_t command) {
  // Faults are tried in list order, and one without a Command matches whatever is sent. Skip
  // counts down only on matching commands, so Skip 2 lets two pass and hits the third; a skipped
  // fault leaves the later ones their chance. With Times 0 a fault is never removed.
  auto& faults = target.Faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->Command && *it->Command != command) continue;
    if (it->Skip > 0) {
      --it->Skip;
      continue;
    }
    // Copied before the count and the erase, since erasing ends the life of the element `it`
    // points to.
    TTargetFault hit = *it;
    if (it->Times > 0 && --it->Times == 0) faults.erase(it);
    return hit;
  }
  return std::nullopt;
}

// The target loses power: its RAM goes, and it will start from its flash.
void PowerDown(TNetworkTargetState& target, TImageLoader& loader) {
  loader.Reset();
  ForgetTargetRam(target);
  target.Mode = target.StartMode();
}

}  // namespace

TNetworkControllerModel::TNetworkControllerModel(TDeviceState state) : TApplicationModel(std::move(state)) {
  // Done before anything else looks at the targets: the other methods use index - 1 as an array
  // position, which only fits for 1-16.
  std::erase_if(fState.Targets, [](const auto& entry) { return !ValidIndex(entry.first); });
  for (auto& [index, target] : fState.Targets) {
    // A target cannot run an application its flash does not hold, whatever mode the given state
    // asks for.
    if (!target.FlashValid()) target.Mode = TTargetMode::Bootloader;
  }
  fSensors.reserve(fState.Sensors.size());
  for (TWirelessSensorState& sensor : fState.Sensors) fSensors.emplace_back(sensor);
}

std::span<const TRequestRule> TNetworkControllerModel::DeviceRequests() const { return kRequests; }

bool TNetworkControllerModel::IsNewController() const { return fState.ProductId == kProductNetworkController2; }

bool TNetworkControllerModel::HasRetrySetting() const {
  uint16_t hw = fState.VersionHW, fw = fState.VersionFW;
  return (hw == 4 && fw >= 10) || (hw == 3 && fw >= 5) || (hw == 2 && fw >= 5);
}

bool TNetworkControllerModel::AcceptsRequest(const TSetupPacket& setup) const {
  if (IsNewControllerRequest(setup.Request) && !IsNewController()) return false;
  // The retry request is missing from kRequests and is decided here alone, because its read and
  // its set form need different rules.
  if (setup.Request == kCommandRetries) {
    return HasRetrySetting() && (FitsRule(setup, kRetryRules[0]) || FitsRule(setup, kRetryRules[1]));
  }
  return TApplicationModel::AcceptsRequest(setup);
}

const TNetworkTargetState* TNetworkControllerModel::Target(uint8_t index) const {
  auto it = fState.Targets.find(index);
  // A target taken off stays in the map with Attached false, so finding the entry is not enough.
  return it != fState.Targets.end() && it->second.Attached ? &it->second : nullptr;
}

TNetworkTargetState* TNetworkControllerModel::AttachedTarget(uint8_t index) {
  // Casting const away is sound here because this method runs on a non-const model, whose state
  // may be changed.
  return const_cast<TNetworkTargetState*>(Target(index));
}

bool TNetworkControllerModel::LoaderErased(uint8_t index) const {
  return ValidIndex(index) && fLoaders[index - 1].Erased();
}

void TNetworkControllerModel::Attached(TDevicePort& port) {
  TApplicationModel::Attached(port);
  fAttachedToken = std::make_shared<bool>(true);
  // A run still waiting from an earlier attachment finds its token expired and returns without
  // clearing this flag. Left true, it would keep ScheduleSensors from ever starting again.
  fSensorRunPending = false;
  ScheduleSensors();
}

// Leaving the bus takes the targets' power.
void TNetworkControllerModel::Detached() {
  // Dropping the only strong reference makes a sensor run still on the timer a no-op.
  fAttachedToken.reset();
  SetPower(false);
  // The record is for power cuts requested by the host; leaving the bus is not one, so an older
  // record goes as well.
  fModesBeforePowerCut.reset();
  fToldStatus.fill(0);
  fPending.reset();
  fPriorityTarget = 0;
  fOvercharge = 0;
  TApplicationModel::Detached();
}

// Hands over the delay that ReadAnswer computed once, then reports 0 until the next answer is
// read.
uint32_t TNetworkControllerModel::TakeRequestDelayMs() { return std::exchange(fRequestDelayMs, 0); }

bool TNetworkControllerModel::AttachTarget(uint8_t index, TNetworkTargetState target) {
  if (!ValidIndex(index)) return false;
  // Taking the old target off first makes the host see the index go empty. Otherwise swapping one
  // running application for another would leave the status table equal, and no packet would be
  // pushed.
  DetachTarget(index);
  fModesBeforePowerCut.reset();
  if (!target.FlashValid()) target.Mode = TTargetMode::Bootloader;
  target.Attached = true;
  fLoaders[index - 1].Reset();
  ForgetTargetRam(target);
  // Also overwrites a target that was lying beside the controller at this index; its state is
  // lost.
  fState.Targets[index] = std::move(target);
  TellStatus();
  return true;
}

bool TNetworkControllerModel::AttachTarget(uint8_t index) {
  auto it = fState.Targets.find(index);
  if (it == fState.Targets.end() || it->second.Attached) return false;
  fModesBeforePowerCut.reset();
  it->second.Attached = true;
  // Sets the start mode from the flash, unlike the overload above, which keeps the mode the
  // caller's state gives if the flash is valid.
  PowerDown(it->second, fLoaders[index - 1]);
  TellStatus();
  return true;
}

bool TNetworkControllerModel::DetachTarget(uint8_t index) {
  TNetworkTargetState* target = AttachedTarget(index);
  if (!target) return false;
  // Cleared before TellStatus, so the new table already shows the index as empty. The entry
  // remains in the map for a later AttachTarget.
  target->Attached = false;
  PowerDown(*target, fLoaders[index - 1]);
  TellStatus();
  return true;
}

bool TNetworkControllerModel::PowerCycleTarget(uint8_t index) {
  TNetworkTargetState* target = AttachedTarget(index);
  if (!target || !fPowered) return false;
  PowerDown(*target, fLoaders[index - 1]);
  // PowerDown has just set the mode from the flash; StartTarget passes it on and reports the
  // target gone and back.
  StartTarget(index, *target, target->Mode);
  return true;
}

bool TNetworkControllerModel::Overcharge() {
  if (!IsNewController()) return false;
  fOvercharge = 1;
  const uint8_t packet[] = {3, kPacketOvercharge, 1};
  PushPacket(packet);
  return true;
}

void TNetworkControllerModel::PushTargetData(uint8_t index, std::span<const uint8_t> sensorPacket) {
  std::vector<uint8_t> packet = {0, kPacketTargetData, index};
  // The length byte counts the three header bytes too, so at most 252 bytes of the sensor packet
  // fit and the rest is cut. A 10-byte packet is sent with length 13.
  size_t n = std::min<size_t>(sensorPacket.size(), 0xFF - packet.size());
  packet.insert(packet.end(), sensorPacket.begin(), sensorPacket.begin() + static_cast<std::ptrdiff_t>(n));
  packet[0] = static_cast<uint8_t>(packet.size());
  PushPacket(packet);
}

TWirelessSensorState& TNetworkControllerModel::AddSensor(TWirelessSensorState sensor) {
  fState.Sensors.push_back(std::move(sensor));
  // Built on the element inside the deque, not on the argument, so that the model, the state
  // record and the returned reference all mean the same sensor. Adding to the end of a deque
  // leaves references to its elements valid.
  fSensors.emplace_back(fState.Sensors.back());
  fSensors.back().Run(fSensorClockUs, nullptr);  // its slots start now
  ScheduleSensors();
  return fState.Sensors.back();
}

// Only a controller with sensors keeps the timer busy.
void TNetworkControllerModel::ScheduleSensors() {
  // At most one run waits on the timer at a time. Each run schedules the next, so a second one
  // started here would double the sensors' pace.
  if (fSensorRunPending || fSensors.empty() || fState.SensorTickMs == 0 || !Port() || !fAttachedToken) return;
  fSensorRunPending = true;
  std::weak_ptr<bool> token = fAttachedToken;
  Port()->After(fState.SensorTickMs, [this, token] {
    // Comes before any use of a member: when the token has expired, the model itself may already
    // be destroyed.
    if (token.expired()) return;  // detached or gone
    // Has to be cleared before ScheduleSensors is called below, which returns at once while it is
    // set.
    fSensorRunPending = false;
    RunSensors(fState.SensorTickMs);
    ScheduleSensors();
  });
}

std::optional<TSensorTargetView> TNetworkControllerModel::SensorView(uint8_t index) const {
  const TNetworkTargetState* target = fPowered ? Target(index) : nullptr;
  if (!target || target->Mode != TTargetMode::Application || target->ProductId == kProductBlinker) return std::nullopt;
  auto [freq1, freq2] = TargetFrequencies(*target);
  return TSensorTargetView{freq1, freq2, TargetLedsDistance(*target)};
}

void TNetworkControllerModel::RunSensors(uint32_t ms) {
  fSensorClockUs += uint64_t{ms} * 1000;
  for (TWirelessSensorModel& sensor : fSensors) {
    uint8_t index = sensor.State().TargetIndex;
    // Looked up anew for each sensor and run, as power, mode and attachment can change in between.
    // Without a view the sensor is still run, so its clock keeps up.
    std::optional<TSensorTargetView> view = SensorView(index);
    for (const TSensorPacket& packet : sensor.Run(fSensorClockUs, view ? &*view : nullptr))
      PushTargetData(static_cast<uint8_t>(index | kIndexByteBit), packet);
  }
}

std::optional<uint32_t> TNetworkControllerModel::DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  switch (setup.Request) {
    // Success returns 0 bytes, since the target's answer is fetched by a separate request. Nothing
    // returned means the request stalls.
    case kTargetCommand:
      if (!SendCommand(setup, data)) return std::nullopt;
      return 0;
    case kTargetAnswer: return ReadAnswer(setup, data);
    case kSwitchToStub:
      // The common request answers it; the controller is about to leave the
      // bus, and its state goes with it into its USB bootloader.
      SetPower(false);
      return std::nullopt;
    default: return ControllerRequest(setup, data);
  }
}

std::optional<uint32_t> TNetworkControllerModel::ControllerRequest(const TSetupPacket& setup,
                                                                   std::span<uint8_t> data) {
  switch (setup.Request) {
    case kSerialNum: return Answer(data, fState.SerialNum.b);
    case kStatusTable: return Answer(data, StatusTable());
    case kVersion: return AnswerWords(data, fState.VersionFW, fState.VersionHW);
    case kLock:
    case kUnlock:
      if (!IsOwnKey(data)) return std::nullopt;
      fState.Locked = setup.Request == kLock;
      return 0;
    case kGetLocked: {
      uint8_t locked = fState.Locked ? 1 : 0;
      return Answer(data, {&locked, 1});
    }
    case kPower:
      if (setup.Value > 1) return std::nullopt;
      // Taken before SetPower, which overwrites each attached target's mode. A repeated off
      // request finds the power already cut and leaves the first record in place.
      if (setup.Value == 0 && fPowered) fModesBeforePowerCut = RunningModes();
      SetPower(setup.Value == 1);
      return 0;
    case kSetPriorityTarget:
      // 0 passes as well as the bus indexes 1-16.
      if (setup.Value > kNumBusIndexes) return std::nullopt;
      fPriorityTarget = static_cast<uint8_t>(setup.Value);
      return 0;
    case kGetPriorityTarget: return Answer(data, {&fPriorityTarget, 1});
    case kResetOvercharge:
      fOvercharge = 0;
      return 0;
    case kGetOvercharge: return Answer(data, {&fOvercharge, 1});
    case kCommandRetries:
      if (IsRead(setup)) return Answer(data, {&fState.MaxCommandRetries, 1});
      // The count is kept in one byte, so a larger value is refused rather than cut: 0x0101 would
      // otherwise become 1.
      if (setup.Value > 0xFF) return std::nullopt;
      fState.MaxCommandRetries = static_cast<uint8_t>(setup.Value);
      return 0;
    default: return std::nullopt;
  }
}

// The controller carries the command to the target, trying again while the
// target misses, as often as its retry setting says.
bool TNetworkControllerModel::SendCommand(const TSetupPacket& setup, std::span<const uint8_t> command) {
  // Dropped before the checks, so that a refused command does not leave the previous answer to be
  // read as its own.
  fPending.reset();
  if (!ValidIndex(setup.Index) || !fPowered) return false;
  auto index = static_cast<uint8_t>(setup.Index);
  TNetworkTargetState* target = AttachedTarget(index);
  if (!target) return false;
  // Keyed by mode as well, because the same command byte can reach the application or the
  // bootloader. The latest timeout word replaces the earlier one.
  target->CommandTimeouts[{target->Mode, command[0]}] = setup.Value;
  TPendingAnswer pending{setup.Value, setup.Index, std::nullopt, false, 0};
  // Summed in 32 bits, so a retry setting of 255 gives 256 tries and not 0.
  uint32_t tries = 1u + fState.MaxCommandRetries;
  uint64_t wait = WaitUs(setup.Value);
  // With one retry and a timeout of 500, one miss costs 500 microseconds and the second try
  // reaches the target. Two misses use up both tries: 1000 microseconds are waited, the command is
  // not run and no answer is kept, yet this request still succeeds and only the 0xF1 stalls.
  while (tries > 0 && target->MissAnswers > 0) {
    --target->MissAnswers;
    --tries;
    pending.WaitUs += wait;
  }
  if (tries > 0) {
    ++target->CommandCount;
    auto fault = TakeFault(*target, command[0]);
    TTargetReply reply;
    // A Short fault runs the command with all its effects and merely cuts the answer further down.
    // A ZeroResult answers a single 0 without running it, and another kind of fault neither runs
    // it nor answers.
    if (!fault || fault->Kind == TTargetFault::TKind::Short)
      reply = RunTargetCommand(*target, fLoaders[index - 1], index, command);
    else if (fault->Kind == TTargetFault::TKind::ZeroResult)
      reply.Answer = std::vector<uint8_t>{0};
    if (fault && fault->Kind == TTargetFault::TKind::Short && reply.Answer && reply.Answer->size() > fault->ShortCount)
      reply.Answer->resize(fault->ShortCount);
    // A target that stays silent is asked again, and stays silent.
    if (!reply.Answer) pending.WaitUs += wait * tries;
    pending.Answer = std::move(reply.Answer);
    pending.Block = reply.BlockWritten;
    // The answer is already saved, so the host can still read it after the target has restarted in
    // its new mode.
    if (reply.RestartIn) StartTarget(index, *target, *reply.RestartIn);
  }
  fWaitUs += pending.WaitUs;
  fPending = std::move(pending);
  return true;
}

std::optional<uint32_t> TNetworkControllerModel::ReadAnswer(const TSetupPacket& setup, std::span<uint8_t> data) {
  // A request with another index or timeout word leaves the parked answer in place for the
  // matching one.
  if (!fPending || fPending->Index != setup.Index || fPending->Timeout != setup.Value) return std::nullopt;
  TPendingAnswer pending = std::move(*fPending);
  // Consumed even if the target stayed silent, so each command can be read once.
  fPending.reset();
  // Set before the check for an answer, so a silent target delays the stall too. At scale 1 a wait
  // of 10000 microseconds becomes 10 ms; the result is rounded to whole milliseconds.
  fRequestDelayMs = static_cast<uint32_t>(std::llround(static_cast<double>(pending.WaitUs) * fState.TimeoutScale / 1000));
  if (!pending.Answer) return std::nullopt;
  // A block counts when its acknowledgement is read, not when the target's bootloader takes it.
  if (pending.Block) ++fTargetBlocks;
  return Answer(data, *pending.Answer);
}

void TNetworkControllerModel::SetPower(bool on) {
  // Asking for the state the bus already has changes nothing: targets keep running and a parked
  // answer survives. A real change in either direction drops that answer.
  if (on == fPowered) return;
  fPowered = on;
  fPending.reset();
  if (on) fModesBeforePowerCut.reset();
  // Switched off, the targets lose what they held in RAM; switched on, they
  // start as they were left (from their flash after a power cut).
  if (!on) {
    for (auto& [index, target] : fState.Targets) {
      if (target.Attached) PowerDown(target, fLoaders[index - 1]);
    }
  }
  TellStatus();
}

void TNetworkControllerModel::StartTarget(uint8_t index, TNetworkTargetState& target, TTargetMode mode) {
  fLoaders[index - 1].Reset();
  ForgetTargetRam(target);
  // Restarting, the target is off the bus for a moment.
  if (fToldStatus[index - 1] != 0) {
    // Telling a table with this index at 0 also updates fToldStatus, so the TellStatus below finds
    // a difference even when the target returns in the same mode. A move from application to
    // bootloader is seen as 1, 0, 2.
    auto gone = fToldStatus;
    gone[index - 1] = 0;
    Tell(gone);
  }
  target.Mode = mode;
  TellStatus();
}

std::map<uint8_t, TTargetMode> TNetworkControllerModel::RunningModes() const {
  std::map<uint8_t, TTargetMode> modes;
  for (const auto& [index, target] : fState.Targets) {
    if (target.Attached) modes[index] = target.Mode;
  }
  return modes;
}

std::array<uint8_t, kNumBusIndexes> TNetworkControllerModel::StatusTable() const {
  std::array<uint8_t, kNumBusIndexes> table{};
  if (!fPowered) return table;
  for (const auto& [index, target] : fState.Targets) {
    if (target.Attached && ValidIndex(index)) table[index - 1] = target.Mode == TTargetMode::Application ? 1 : 2;
  }
  return table;
}

void TNetworkControllerModel::TellStatus() {
  auto table = StatusTable();
  // Compares with what the host was last told, not with the previous state, so callers may call
  // this after a change that turns out not to show.
  if (table != fToldStatus) Tell(table);
}

void TNetworkControllerModel::Tell(const std::array<uint8_t, kNumBusIndexes>& table) {
  fToldStatus = table;
  // The length byte is 18: the 16 status bytes plus the length and id bytes themselves.
  std::vector<uint8_t> packet = {kNumBusIndexes + 2, kPacketStatus};
  packet.insert(packet.end(), table.begin(), table.end());
  PushPacket(packet);
}

void TNetworkControllerModel::PushPacket(std::span<const uint8_t> packet) {
  // Without a port the packet is dropped, not queued for a later attachment.
  if (!Port()) return;
  if (Port()->Binding() == TBinding::VendorDriver) Port()->PushStream(packet);
  else Port()->PushPipe(kBulkInPipe, packet);
}

}  // namespace tirlo::sim
