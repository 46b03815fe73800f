/*
 * Drives a bus of targets through USB vendor requests and keeps one object per occupied slot in
 * step with what the controller reports. Presence is learned from the status table read on request
 * and from status packets pushed in between; both lead to ConnectTarget, which reads the info
 * block and picks the class, or to DisconnectTarget. Slots whose info block cannot be read wait
 * for a timer to try again. Pushed blocks are split into packets that come back through the sink
 * methods, and target data goes on to sensor objects. The closing flag stops connects, pushed
 * blocks and retries alike, so Open clears it before reading the table.
 */
#include "network/tirlo_wireless.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "network/blinker.h"
#include "network/custom_485_target.h"
#include "network/target_command.h"
#include "network/target_stub.h"
#include "network/sensor_packet.h"
#include "network/wireless_sensor_class.h"
#include "network/wireless_target.h"
#include "platform/message_loop.h"
#include "platform/platform.h"

namespace tirlo {
namespace {

// One byte per bus index, nonzero when occupied; index 1 is at byte 0.
constexpr size_t kStatusTableSize = TTirloWireless::kNumTargets;

// Bus index byte of a target-data packet: the low 5 bits.
constexpr uint8_t kTargetDataIndexMask = 0x1F;
// Length bits of a sensor packet's flags byte.
constexpr uint8_t kSensorPacketLengthMask = 0x1F;

constexpr uintptr_t kInfoRetryTimer = 1;

template <class TTarget>
std::unique_ptr<TCustom485Target> Make(TTirloWireless& controller, int index) {
  auto target = std::make_unique<TTarget>(controller, index);
  // Initialize is virtual, so it is called on the finished object; a call from a base constructor
  // would not reach the override.
  target->Initialize();
  return target;
}

}  // namespace

TTirloWireless::TTirloWireless(std::string devicePath) : TCommonTirloUsbDevice(std::move(devicePath)) {
  SetPollReads(true);
}

// Every target is announced gone before the handlers are let go; the
// sensors go with the controller.
TTirloWireless::~TTirloWireless() {
  if (Opened()) Close();
  // After Close this pass finds empty slots and raises no event; it serves targets still present
  // when the device is not open.
  for (int index = 1; index <= kNumTargets; ++index) DisconnectTarget(index);
  // Done while the sensor list is still a live member, because the on-destroy callback searches
  // it.
  DestroyWirelessSensors();
  fOnNewSensor = nullptr;
  fOnTargetConnect = nullptr;
  fOnTargetDisconnect = nullptr;
  fOnOvercharge = nullptr;
  fTargetsHistory.clear();
}

bool TTirloWireless::Open() {
  fPowerOn = false;
  // Must come before the status table is read: ConnectTarget makes no object while the flag is
  // set.
  fClosing = false;
  if (!TCommonTirloUsbDevice::Open()) return false;
  // Objects made here raise no event; NotifyConnected can announce them later. The results of this
  // and the requests below are not checked, so only the common open decides whether Open succeeds.
  UpdateTargetsStatusTable(false);
  uint8_t priority = 0;
  GetPriorityTarget(priority);
  GetOvercharge(nullptr);
  GetMaxCommandRetries(nullptr);
  return true;
}

void TTirloWireless::Close() {
  // The flag goes up first, so a disconnect handler that lets a pushed block or a retry through
  // cannot fill a slot again. The power request needs the handle, so it comes before the base
  // closes it.
  fClosing = true;
  StopInfoRetries();
  for (int index = 1; index <= kNumTargets; ++index) DisconnectTarget(index);
  if (Opened()) TurnPowerOff();
  fPowerOn = false;
  TCommonTirloUsbDevice::Close();
}

void TTirloWireless::Trace(std::string_view line) {
  if (Logging()) Log(std::string(line));
}

// --- The target command channel ---

bool TTirloWireless::TargetCmd(uint8_t AIndex, uint16_t ATimeout, std::span<const uint8_t> Cmd,
                               std::span<uint8_t> Answer, int& AnsweredSize) {
  // Zeroed before anything can fail, so a false result comes with a count of 0.
  AnsweredSize = 0;
  bool ok = VendorRequestWrite(Cmd.data(), static_cast<uint32_t>(Cmd.size()), kRequestTargetCommand, ATimeout, AIndex);
  uint32_t read = 0;
  // An empty Answer skips the second request; success then only says that the command was written.
  // With an answer, both requests carry the same timeout word and index, and failure of either
  // fails the command.
  if (ok && !Answer.empty()) {
    ok = VendorRequestRead(Answer.data(), static_cast<uint32_t>(Answer.size()), kRequestTargetAnswer, ATimeout, AIndex,
                           read);
  }
  if (!ok) {
    LogCommandFailure(AIndex, ATimeout, Cmd);
    return false;
  }
  AnsweredSize = static_cast<int>(std::min<size_t>(read, Answer.size()));
  return true;
}

void TTirloWireless::LogCommandFailure(uint8_t AIndex, uint16_t ATimeout, std::span<const uint8_t> Cmd) {
  if (Logging()) Log(TargetCmdFailureLine(AIndex, ATimeout, Cmd));
}

bool TTirloWireless::GetTargetInfoBlock(int AIndex, TTargetInfoBlock& TIB) {
  const uint8_t cmd[] = {kCommandInfo};
  uint8_t answer[TTargetInfoBlock::kSize];
  int answered = 0;
  // The decoder gets the count that really arrived, not the buffer size, so an answer of 12 bytes
  // is refused instead of being read with 5 stale ones.
  if (TargetCmd(static_cast<uint8_t>(AIndex), kInfoTimeout, cmd, answer, answered) &&
      ReadTargetInfoBlock({answer, static_cast<size_t>(answered)}, TIB))
    return true;
  Trace("TTirloWireless.GetTargetInfoBlock failed!");
  return false;
}

// --- The target table ---

TCustom485Target* TTirloWireless::Targets(int Index) const {
  if (Index < 1 || Index > kNumTargets) return nullptr;
  return fTargs[Index - 1].get();
}

bool TTirloWireless::UpdateTargetsStatusTable(bool DoNotify) {
  uint8_t status[kStatusTableSize];
  if (!ReadExact(kRequestStatusTable, status)) return false;
  for (int index = 1; index <= kNumTargets; ++index) {
    bool occupied = status[index - 1] != 0;
    // A free index has nothing left to read, so its waiting retries are dropped.
    if (!occupied) fInfoRetries[index - 1] = 0;
    TCustom485Target* target = Targets(index);
    if (target && !occupied) {
      DisconnectTarget(index);
    } else if (target) {
      TTargetInfoBlock TIB;
      // An object already present is checked against a fresh info block, which catches a target
      // that changed at the same index, such as one that went from application (1) to bootloader
      // (2). If the block cannot be read, the object stays as it is.
      if (GetTargetInfoBlock(index, TIB) && !Matches(*target, TIB)) {
        DisconnectTarget(index);
        ConnectOccupied(index, DoNotify);
      }
    } else if (occupied) {
      ConnectOccupied(index, DoNotify);
    }
  }
  return true;
}

bool TTirloWireless::Matches(const TCustom485Target& target, const TTargetInfoBlock& TIB) {
  // A difference in one of these fields is enough to replace the object. The lock byte is compared
  // as a yes or no, so 1 and 2 both count as locked.
  return TIB.bTarget == target.TargetType() && TIB.wProductId == target.idProduct() &&
         TIB.wFWVersion == target.FWVersion() && TIB.wHWVersion == target.HWVersion() &&
         (TIB.bLocked != 0) == target.Locked() && TIB.SerialNum == target.SerialNum();
}

void TTirloWireless::NotifyConnected() {
  for (int index = 1; index <= kNumTargets; ++index) {
    TCustom485Target* target = Targets(index);
    if (target && fOnTargetConnect) fOnTargetConnect(*this, *target);
  }
}

// A closing controller makes no objects.
bool TTirloWireless::ConnectTarget(int AIndex, bool Notify) {
  // True means that reading again would not help: connected, closing, or no class for the block.
  // Only an unreadable info block returns false, and that is what starts the retries.
  if (fClosing) return true;
  if (Targets(AIndex)) DisconnectTarget(AIndex);
  TTargetInfoBlock TIB;
  if (!GetTargetInfoBlock(AIndex, TIB)) return false;
  // A different index in the block is only logged; the object still goes into the slot of AIndex.
  if (TIB.bIndex != AIndex) Trace("ON CONNECT: Invalid target index");
  std::unique_ptr<TCustom485Target> target = CreateTarget(TIB, AIndex);
  if (!target) return true;
  // The object is filled in, counted and stored before the event, so a connect handler sees
  // complete data and finds it through Targets.
  target->AfterConnect(TIB);
  TTargetsHistoryItem& item = HistoryOf(TIB.SerialNum);
  if (dynamic_cast<TTargetStub*>(target.get())) ++item.ConnectedAsStub;
  else ++item.ConnectedAsTarget;
  ++item.TotalConnects;
  target->AssignHistory(item);
  fTargs[AIndex - 1] = std::move(target);
  if (Notify && fOnTargetConnect) fOnTargetConnect(*this, *fTargs[AIndex - 1]);
  return true;
}

void TTirloWireless::ConnectOccupied(int AIndex, bool Notify) {
  if (ConnectTarget(AIndex, Notify)) {
    fInfoRetries[AIndex - 1] = 0;
    return;
  }
  // With 10 tries at the default 500 ms, an index that keeps failing is given up after about 5
  // seconds.
  fInfoRetries[AIndex - 1] = kInfoReadRetries;
  StartInfoRetries();
}

bool TTirloWireless::InfoReadsPending() const {
  return std::any_of(fInfoRetries.begin(), fInfoRetries.end(), [](uint8_t left) { return left != 0; });
}

// A running timer keeps its pace: status packets coming often do not put
// the next read off.
void TTirloWireless::StartInfoRetries() {
  if (fInfoRetryTimer) return;
  if (!fRetryWindow) {
    // Made on first need and kept for later starts. The callback holds this, which is valid
    // because the controller owns the window.
    fRetryWindow = Messages().CreateWindow([this](uint32_t Msg, uintptr_t WParam, intptr_t) -> intptr_t {
      if (Msg == kWmTimer && WParam == kInfoRetryTimer) RetryInfoReads();
      return 0;
    });
  }
  // If the timer could not be set the flag stays false, and the next failed connect tries to start
  // it again. A changed interval likewise takes effect only at the next start.
  fInfoRetryTimer = fRetryWindow->SetTimer(kInfoRetryTimer, fInfoRetryIntervalMs);
}

void TTirloWireless::StopInfoRetries() {
  fInfoRetries.fill(0);
  // The flag is true only after the window was made, so the pointer is not null here.
  if (fInfoRetryTimer) fRetryWindow->KillTimer(kInfoRetryTimer);
  fInfoRetryTimer = false;
}

// Each try is counted before the read, so a connect handler that pumps
// into this timer again finds the index's count already spent.
void TTirloWireless::RetryInfoReads() {
  // The closing flag is tested on each round because a connect handler may close the controller in
  // the middle of the loop.
  for (int index = 1; index <= kNumTargets && !fClosing; ++index) {
    uint8_t& left = fInfoRetries[index - 1];
    if (left == 0) continue;
    --left;
    // An index that got its object by another path is settled without a bus read. When a try fails
    // with left at 0, the index is given up until a new status reports it.
    if (Targets(index) || ConnectTarget(index, true)) left = 0;
  }
  if (!InfoReadsPending()) StopInfoRetries();
}

std::unique_ptr<TCustom485Target> TTirloWireless::CreateTarget(const TTargetInfoBlock& TIB, int AIndex) {
  // The product id matters only for a running application; a bootloader becomes a stub whatever
  // its product. A null result makes ConnectTarget return true, so unknown models are not read
  // again.
  switch (TIB.bTarget) {
    case kTargetApplication:
      switch (TIB.wProductId) {
        case kProductWirelessTarget: return Make<TWirelessTarget>(*this, AIndex);
        case kProductBlinker: return Make<TBlinker>(*this, AIndex);
        case kProductBiathlonTarget: return Make<TBiathlon2Target>(*this, AIndex);
        case kProductRapidFire: return Make<TRFTarget>(*this, AIndex);
        case kProductDovanTarget: return Make<TTirloDovanTarget>(*this, AIndex);
        default: Trace("ON CONNECT: unknown target model"); return nullptr;
      }
    case kTargetBootloader:
      Trace("ON CONNECT: stub");
      return Make<TTargetStub>(*this, AIndex);
    case kTargetInvalid: Trace("ON CONNECT: Target invalid"); return nullptr;
    default: Trace("ON CONNECT: Target unknown"); return nullptr;
  }
}

TTargetsHistoryItem& TTirloWireless::HistoryOf(const TSerialNum& serial) {
  auto found = std::find_if(fTargetsHistory.begin(), fTargetsHistory.end(),
                            [&](const TTargetsHistoryItem& item) { return item.Serial == serial; });
  if (found != fTargetsHistory.end()) return *found;
  // Growing the vector may move the items, so a reference returned earlier must not be used after
  // a call that adds a serial number.
  fTargetsHistory.push_back({serial, 0, 0, 0});
  return fTargetsHistory.back();
}

// The slot is cleared and the sensors let go of the object before the
// event, so a handler finds neither; the object goes after the event.
void TTirloWireless::DisconnectTarget(int AIndex) {
  // AIndex must be 1 to 16, as the loops that lead here ensure. An empty slot ends the call
  // without an event.
  std::unique_ptr<TCustom485Target> target = std::move(fTargs[AIndex - 1]);
  if (!target) return;
  ForgetTarget(*target);
  if (fOnTargetDisconnect) fOnTargetDisconnect(*this, *target);
}

void TTirloWireless::ForgetTarget(const TTirloTargetObject& ATarget) {
  for (const auto& sensor : fSensors)
    if (sensor->Target() == &ATarget) sensor->ForgetTarget();
}

// --- The controller's own requests ---

bool TTirloWireless::SetPower(bool on) {
  // The remembered state follows only a request that succeeded; after a failure it keeps the last
  // known value.
  if (!Request(kRequestPower, on ? 1 : 0)) return false;
  fPowerOn = on;
  return true;
}

bool TTirloWireless::Lock(const TDeviceKey& AKey) {
  // The cached lock state changes only once the controller took the key; GetLocked replaces it
  // with what the device reports.
  if (!Write(kRequestLock, AKey.b)) return false;
  fLocked = true;
  return true;
}

bool TTirloWireless::Unlock(const TDeviceKey& AKey) {
  if (!Write(kRequestUnlock, AKey.b)) return false;
  fLocked = false;
  return true;
}

bool TTirloWireless::GetLocked(bool& ALocked) {
  uint8_t state = 0;
  if (!ReadExact(kRequestGetLocked, {&state, 1})) return false;
  fLocked = state != 0;
  ALocked = fLocked;
  return true;
}

bool TTirloWireless::GetSerialNum(PSerialNum Serial) {
  TSerialNum sn;
  if (!ReadExact(kRequestSerialNum, sn.b)) {
    // A failed read also marks the stored serial number invalid, so an old one is not taken for
    // current.
    fSerialNumValid = false;
    return false;
  }
  StoreSerialNum(sn, true, Serial);
  return true;
}

bool TTirloWireless::GetVersion(uint16_t& HW, uint16_t& SW) {
  uint16_t hw = 0, sw = 0;
  if (!ReadVersionWords(kRequestVersion, hw, sw)) return false;
  HW = fVersionHW = hw;
  SW = fVersionFW = sw;
  return true;
}

bool TTirloWireless::SetPriorityTarget(uint8_t AIndex) {
  // The older controller is answered for locally, without a request: index 0 succeeds, index 3
  // returns false.
  if (!IsNewController()) {
    if (AIndex != 0) return false;
    fPriorityTarget = 0;
    return true;
  }
  if (!Request(kRequestSetPriorityTarget, AIndex)) return false;
  fPriorityTarget = AIndex;
  return true;
}

bool TTirloWireless::GetPriorityTarget(uint8_t& AIndex) {
  if (!IsNewController()) {
    AIndex = 0;
    return true;
  }
  uint8_t index = 0;
  if (!ReadExact(kRequestGetPriorityTarget, {&index, 1})) return false;
  fPriorityTarget = index;
  AIndex = index;
  return true;
}

bool TTirloWireless::GetOvercharge(uint8_t* pbOC) {
  if (!IsNewController()) {
    fOvercharge = 0;
    return true;
  }
  uint8_t state = 0;
  // The cached state changes only after a whole byte was read.
  if (!ReadExact(kRequestGetOvercharge, {&state, 1})) return false;
  fOvercharge = state;
  if (pbOC) *pbOC = state;
  return true;
}

bool TTirloWireless::ResetOvercharge() {
  if (!IsNewController()) return true;
  if (!Request(kRequestResetOvercharge)) return false;
  fOvercharge = 0;
  return true;
}

bool TTirloWireless::SupportsCommandRetries() const {
  // Judged by the version fields that GetVersion stores: hardware 4 with firmware 9 lacks the
  // setting, hardware 3 with firmware 5 has it.
  return (fVersionHW == 4 && fVersionFW >= 10) || (fVersionHW == 3 && fVersionFW >= 5) ||
         (fVersionHW == 2 && fVersionFW >= 5);
}

bool TTirloWireless::GetMaxCommandRetries(uint8_t* pbMaxRetries) {
  if (!SupportsCommandRetries()) {
    bMaxCommandRetries = 1;
    if (pbMaxRetries) *pbMaxRetries = 1;
    return true;
  }
  uint8_t retries = 0;
  // On failure the previous count stays in force and the caller's value is not written.
  if (!ReadExact(kRequestCommandRetries, {&retries, 1})) {
    Trace("Vendor 0xa4 failed");
    return false;
  }
  if (Logging()) Log(fmt::format("bMaxCommandRetries = {}", retries));
  bMaxCommandRetries = retries;
  if (pbMaxRetries) *pbMaxRetries = retries;
  return true;
}

bool TTirloWireless::SetMaxCommandRetries(uint8_t bMaxRetries) {
  if (!SupportsCommandRetries()) {
    bMaxCommandRetries = 1;
    // One attempt is what such a controller makes anyway, so asking for 1 succeeds and asking for
    // 3 fails.
    return bMaxRetries == 1;
  }
  if (!Request(kRequestCommandRetries, bMaxRetries)) return false;
  bMaxCommandRetries = bMaxRetries;
  return true;
}

// --- Identity texts ---

std::string TTirloWireless::ModelType() {
  if (IsNewController()) return fVersionHW == 4 ? "RVK-01" : "unknown";
  if (fVersionHW == 2) return "RVK-01(147)";
  if (fVersionHW == 3) return "RVK-01(235)";
  return "RVK-01(OLD)";
}

std::string TTirloWireless::DeveloperName() {
  if (IsNewController()) return "ZM5508";
  if (DeviceDescriptor().idProduct != kProductNetworkController) return "NQ485-??";
  if (fVersionHW == 2) return "NQ485-147";
  if (fVersionHW == 3) return "NQ485-235";
  return "NQ485-??";
}

TTirloUsbTransceiver TTirloWireless::UsbTransceiver() {
  return IsNewController() ? TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX : TTirloUsbTransceiver::TIRLO_USB_D12;
}

// --- Pushed data ---

void TTirloWireless::DataReceived(std::span<const uint8_t> Block) {
  // The walk calls back into this object through the packet sink methods, on the caller's stack,
  // so target events can be raised before this returns.
  if (!fClosing) WalkNetworkPackets(Block, *this);
}

void TTirloWireless::BulkDataReceived(TWinUsbBulkPipeReader*, uint8_t, std::span<const uint8_t> Buffer) {
  DataReceived(Buffer);
}

// A handler that throws loses its packet; the walk goes on.
void TTirloWireless::TargetDataPacket(std::span<const uint8_t> packet) {
  try {
    DoData(packet.data(), static_cast<uint32_t>(packet.size()));
  } catch (const std::exception&) {
  }
}

// A payload shorter than the table is not trusted: nothing changes until
// a whole one comes or the table is read again.
void TTirloWireless::StatusPacket(std::span<const uint8_t> payload) {
  if (payload.size() < kStatusTableSize) return;
  try {
    for (int index = 1; index <= kNumTargets; ++index) {
      // Only presence is compared here; a changed target at an index that stays occupied is found
      // by UpdateTargetsStatusTable. The try surrounds the whole loop, so a handler that throws
      // ends this pass and later indexes wait for the next status.
      bool occupied = payload[index - 1] != 0;
      if (!occupied) fInfoRetries[index - 1] = 0;
      if (occupied && !Targets(index)) ConnectOccupied(index, true);
      else if (!occupied && Targets(index)) DisconnectTarget(index);
    }
  } catch (const std::exception&) {
  }
}

void TTirloWireless::OverchargePacket(std::span<const uint8_t> payload) {
  // Only the value 1 reports an overcharge; 0 does not clear the state, which is left to
  // GetOvercharge and ResetOvercharge.
  if (payload.empty() || payload[0] != 1) return;
  // Set before the event, so a handler that asks Overcharge gets true.
  fOvercharge = 1;
  try {
    if (fOnOvercharge) fOnOvercharge(this);
  } catch (const std::exception&) {
  }
}

void TTirloWireless::BadPacket(const TBadPacket& bad) {
  if (Logging()) Log(BadPacketLine(bad));
}

// [L][0x44][index byte][sensor packet]: the sensor packet goes to the
// wireless target at the index. The sensor packet must fit in the rest.
void TTirloWireless::DoData(const uint8_t* Buffer, uint32_t Size) {
  if (!fWirelessSensorsEnabled) return;
  if (Size < 3) {
    if (Logging()) Log(fmt::format("TARGET DATA: too small packet, size = {}", Size));
    return;
  }
  // Byte 0x25 gives index 5. The mask allows up to 31, and Targets returns null for 17 to 31, so
  // those end in the null check below.
  int index = Buffer[2] & kTargetDataIndexMask;
  if (index == 0) {
    Trace("TARGET INDEX = 0");
    return;
  }
  TCustom485Target* target = Targets(index);
  if (!target) {
    Trace("TARGET == NULL");
    return;
  }
  auto* wireless = dynamic_cast<TWirelessTarget*>(target);
  if (!wireless) {
    Trace("TARGET is not wireless");
    return;
  }
  // The header takes 3 bytes. A packet of 14 leaves room for 11: a claim of 11 passes, a claim of
  // 12 is refused. With no room, the flags byte is not read at all.
  uint32_t room = Size - 3;
  uint32_t claimed = room > 0 ? Buffer[3] & kSensorPacketLengthMask : 0;
  if (claimed == 0 || claimed > room) {
    if (Logging()) Log(fmt::format("TARGET DATA: bad sensor packet, size = {}, room = {}", claimed, room));
    return;
  }
  HandleSensorPacket(*wireless, {Buffer + 3, claimed});
}

// --- The wireless sensors ---

// A packet without model and serial belongs to no sensor and makes none.
void TTirloWireless::HandleSensorPacket(TWirelessTarget& ATarget, std::span<const uint8_t> APacket) {
  if (!SensorPacketWhole(APacket)) return;
  auto owner = std::find_if(fSensors.begin(), fSensors.end(),
                            [&](const auto& sensor) { return sensor->CheckPacket(APacket); });
  if (owner == fSensors.end()) {
    NewSensor(ATarget, APacket);
    return;
  }
  TCustomWirelessSensor& sensor = **owner;
  // A packet that has an owner but does not fit is dropped; it neither moves the sensor nor makes
  // a second one.
  if (!sensor.PacketFits(APacket)) return;
  if (sensor.Target() != &ATarget) sensor.SetDynamicTarget(&ATarget);
  // Moves the owner to the front and keeps the order of the others: A, B, C with owner C becomes
  // C, A, B. Only the pointers move, so the sensor reference stays valid for Feed.
  std::rotate(fSensors.begin(), owner, owner + 1);
  Feed(sensor, APacket);
}

void TTirloWireless::NewSensor(TWirelessTarget& ATarget, std::span<const uint8_t> APacket) {
  TWirelessSensorClass sensorClass = SensorClassForPacket(APacket);
  if (!sensorClass) {
    Trace("BAD PACKET, unknown class");
    return;
  }
  std::unique_ptr<TCustomWirelessSensor> sensor = sensorClass();
  // A sensor refused here is destroyed before it has a callback or a place in the list.
  if (!sensor->PacketFits(APacket) || !sensor->GetSerialFromPacket(APacket)) return;
  sensor->SetOnDestroy([this](TCustomWirelessSensor& s) { SensorDestroyed(s); });
  sensor->SetDynamicTarget(&ATarget);
  // The handler runs before the sensor is listed and before its first packet, so event handlers
  // set there do not miss that packet, but Sensors does not find the object yet.
  if (fOnNewSensor) fOnNewSensor(*this, *sensor);
  fSensors.insert(fSensors.begin(), std::move(sensor));
  Feed(*fSensors.front(), APacket);
}

// The sensor undoes the inversion in place: it gets a copy.
void TTirloWireless::Feed(TCustomWirelessSensor& ASensor, std::span<const uint8_t> APacket) {
  std::array<uint8_t, kSensorPacketMaxSize> copy;
  // The size is capped at the buffer, so a longer packet would be cut rather than overrun it.
  size_t size = std::min(APacket.size(), copy.size());
  std::copy_n(APacket.begin(), size, copy.begin());
  ASensor.Feed({copy.data(), size});
}

TCustomWirelessSensor* TTirloWireless::Sensors(int Index) const {
  // Counts from 0, unlike Targets, which counts from 1.
  if (Index < 0 || Index >= SensorCount()) return nullptr;
  return fSensors[static_cast<size_t>(Index)].get();
}

void TTirloWireless::DisableWirelessSensors() {
  // Cleared first, so target data that arrives while the sensors go makes no new ones.
  fWirelessSensorsEnabled = false;
  DestroyWirelessSensors();
}

// The entry leaves the list before the object goes.
void TTirloWireless::DestroySensor(TCustomWirelessSensor& ASensor) {
  auto found = std::find_if(fSensors.begin(), fSensors.end(), [&](const auto& s) { return s.get() == &ASensor; });
  if (found == fSensors.end()) return;
  // Ownership moves to the local, which destroys the sensor on return. By then the entry is
  // erased, so SensorDestroyed finds nothing and does not touch the list again. A sensor that is
  // not listed is left alone.
  std::unique_ptr<TCustomWirelessSensor> sensor = std::move(*found);
  fSensors.erase(found);
}

void TTirloWireless::DestroyWirelessSensors() {
  while (!fSensors.empty()) DestroySensor(*fSensors.front());
}

// A sensor destroyed while still listed (not through DestroySensor) is
// already going: its entry is let go without destroying it again.
void TTirloWireless::SensorDestroyed(TCustomWirelessSensor& Sender) {
  auto found = std::find_if(fSensors.begin(), fSensors.end(), [&](const auto& s) { return s.get() == &Sender; });
  if (found == fSensors.end()) return;
  (void)found->release();
  fSensors.erase(found);
}

}  // namespace tirlo
