#pragma once
// The RS-485 target network controller: a USB device of the family that
// drives a bus of up to 16 electronic targets. It carries one command at a
// time to one target (TargetCmd), keeps one object per occupied bus index
// of the class the target says it is, raises OnTargetConnect and
// OnTargetDisconnect as targets come and go, counts per serial number how
// often a target was seen as an application and as a bootloader, and parses
// the data the controller pushes (status changes, overcharge, target data).
//
// Target objects belong to the controller: a disconnect event is the last
// moment a holder may use one. The wireless sensors heard through the
// targets belong to it too; a sensor whose target goes forgets it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/common_tirlo_usb_device.h"
#include "firmware/product_catalog.h"
#include "network/network_packets.h"
#include "network/target_info_block.h"
#include "network/wireless_sensor.h"

namespace tirlo {

class TCustom485Target;
class TMessageWindow;
class TTirloWireless;
class TWirelessTarget;

// Sender and the target object that came or goes; valid during the call.
using TTirlo485TargetEvent = std::function<void(TTirloWireless& Sender, TCustom485Target& ATarget)>;
// A sensor object was made for a sensor heard for the first time.
using TNewWirelessSensorEvent = std::function<void(TTirloWireless& Sender, TCustomWirelessSensor& ASensor)>;

class TTirloWireless : public TCommonTirloUsbDevice, private TNetworkPacketSink {
 public:
  static constexpr uint8_t kRequestSerialNum = 0x81;
  static constexpr uint8_t kRequestStatusTable = 0x82;
  static constexpr uint8_t kRequestVersion = 0x86;
  static constexpr uint8_t kRequestLock = 0x89;
  static constexpr uint8_t kRequestUnlock = 0x8A;
  static constexpr uint8_t kRequestGetLocked = 0x8B;
  static constexpr uint8_t kRequestPower = 0x90;
  static constexpr uint8_t kRequestSetPriorityTarget = 0xA0;
  static constexpr uint8_t kRequestGetPriorityTarget = 0xA1;
  static constexpr uint8_t kRequestResetOvercharge = 0xA2;
  static constexpr uint8_t kRequestGetOvercharge = 0xA3;
  static constexpr uint8_t kRequestCommandRetries = 0xA4;
  static constexpr uint8_t kRequestTargetCommand = 0xF0;
  static constexpr uint8_t kRequestTargetAnswer = 0xF1;

  static constexpr int kNumTargets = 16;
  // The info command and its timeout word (250 microseconds).
  static constexpr uint8_t kCommandInfo = 0x20;
  static constexpr uint16_t kInfoTimeout = 250;

  explicit TTirloWireless(std::string devicePath);
  ~TTirloWireless() override;

  // The common open, then the status table (objects without events), the
  // priority target, the overcharge state and the retry setting. The
  // targets' power starts off.
  bool Open() override;
  // Every target object announced gone and destroyed, the power turned off,
  // then the handle closed. From its start on, blocks still handed over are
  // dropped and no info block is read again: no target connects behind the
  // closing announcements.
  void Close() override;

  // --- The target command channel ---

  // One command to the target at AIndex and, when Answer is not empty, its
  // answer (at most Answer.size() bytes; their count in AnsweredSize). The
  // timeout word counts milliseconds when bit 15 is set, else microseconds.
  bool TargetCmd(uint8_t AIndex, uint16_t ATimeout, std::span<const uint8_t> Cmd, std::span<uint8_t> Answer,
                 int& AnsweredSize);
  // The info command; TIB changes only when exactly 17 bytes came back.
  bool GetTargetInfoBlock(int AIndex, TTargetInfoBlock& TIB);

  // --- The target table ---

  // Reads the status table and brings the objects in step with it.
  bool UpdateTargetsStatusTable(bool DoNotify);
  // OnTargetConnect for every present object, index 1 first.
  void NotifyConnected();
  int NumTargets() const { return kNumTargets; }
  // An index reported occupied whose info block could not be read gets no
  // object; the controller reports it again only when the table changes.
  // So, while open, its info block is read again every InfoRetryIntervalMs
  // (on the main thread's message loop), at most kInfoReadRetries times;
  // the next status for the index starts the count afresh.
  static constexpr uint8_t kInfoReadRetries = 10;
  static constexpr uint32_t kDefaultInfoRetryIntervalMs = 500;
  uint32_t InfoRetryIntervalMs() const { return fInfoRetryIntervalMs; }
  void SetInfoRetryIntervalMs(uint32_t value) { fInfoRetryIntervalMs = value; }
  // Whether some occupied index still waits for its info block to be read again.
  bool InfoReadsPending() const;
  // The object at Index (1 to 16), or null.
  TCustom485Target* Targets(int Index) const;
  const std::vector<TTargetsHistoryItem>& TargetsHistory() const { return fTargetsHistory; }

  // --- The controller's own requests ---

  bool TurnPowerOn() { return SetPower(true); }
  bool TurnPowerOff() { return SetPower(false); }
  bool TargetsPower() const { return fPowerOn; }
  void SetTargetsPower(bool value) { SetPower(value); }
  bool Lock(const TDeviceKey& AKey);
  bool Unlock(const TDeviceKey& AKey) override;
  bool GetLocked(bool& ALocked) override;
  bool GetSerialNum(PSerialNum Serial) override;
  bool GetVersion(uint16_t& HW, uint16_t& SW) override;
  // Only the newer controller keeps a priority target; the older one knows
  // only index 0.
  bool SetPriorityTarget(uint8_t AIndex);
  bool GetPriorityTarget(uint8_t& AIndex);
  uint8_t PriorityTarget() const { return fPriorityTarget; }
  bool GetOvercharge(uint8_t* pbOC = nullptr);
  bool ResetOvercharge();
  bool Overcharge() const { return fOvercharge != 0; }
  // The controller's retries of a target command on the bus; controllers
  // without the setting always make 1 attempt.
  bool GetMaxCommandRetries(uint8_t* pbMaxRetries = nullptr);
  bool SetMaxCommandRetries(uint8_t bMaxRetries);
  uint8_t MaxCommandRetries() const { return bMaxCommandRetries; }
  bool SupportsCommandRetries() const;

  // --- The wireless sensors ---

  // Target data is handled only while enabled (the default); disabling
  // destroys the sensor objects.
  void EnableWirelessSensors() { fWirelessSensorsEnabled = true; }
  void DisableWirelessSensors();
  bool WirelessSensorsEnabled() const { return fWirelessSensorsEnabled; }
  // The sensors heard so far, most recently heard first. The handlers of a
  // sensor's events must not destroy sensors.
  int SensorCount() const { return static_cast<int>(fSensors.size()); }
  TCustomWirelessSensor* Sensors(int Index) const;
  // Destroys one sensor object (it leaves the list) or all of them.
  void DestroySensor(TCustomWirelessSensor& ASensor);
  void DestroyWirelessSensors();
  void SetOnNewSensor(TNewWirelessSensorEvent value) { fOnNewSensor = std::move(value); }

  std::string ModelDescription() override { return "TIRLO electronic target controller"; }
  std::string ModelType() override;
  std::string DeveloperName() override;
  TTirloUsbTransceiver UsbTransceiver() override;
  bool NeedToRecoverOptionsAfterUpdate() override { return fVersionFW < 8; }

  // The pushed data: driver read-stream blocks and WinUSB bulk blocks both
  // carry the controller's packets as they are.
  void DataReceived(std::span<const uint8_t> Block) override;
  void BulkDataReceived(TWinUsbBulkPipeReader* Sender, uint8_t PipeId, std::span<const uint8_t> Buffer) override;
  // One target-data packet, header included.
  void DoData(const uint8_t* Buffer, uint32_t Size) override;

  void SetOnTargetConnect(TTirlo485TargetEvent value) { fOnTargetConnect = std::move(value); }
  void SetOnTargetDisconnect(TTirlo485TargetEvent value) { fOnTargetDisconnect = std::move(value); }
  void SetOnOvercharge(TNotifyEvent value) { fOnOvercharge = std::move(value); }

 protected:
  // The sensor packet of a target-data packet, which the target at its
  // index relayed from a wireless sensor: at least its flags byte, and no
  // more bytes than the flags claim. The first sensor in the list that
  // owns it takes it and moves to the front; else a sensor of the packet's
  // model is made. A packet shorter than what its kind and model read is
  // ignored.
  virtual void HandleSensorPacket(TWirelessTarget& ATarget, std::span<const uint8_t> APacket);
  // A sensor that goes leaves the list.
  void SensorDestroyed(TCustomWirelessSensor& Sender);

 private:
  bool IsNewController() const { return DeviceDescriptor().idProduct == kProductNetworkController2; }
  bool SetPower(bool on);
  void LogCommandFailure(uint8_t AIndex, uint16_t ATimeout, std::span<const uint8_t> Cmd);
  // A protocol trace line, formatted only while logging is on.
  void Trace(std::string_view line);

  // False when the info block could not be read (worth reading again).
  bool ConnectTarget(int AIndex, bool Notify);
  void DisconnectTarget(int AIndex);
  // An index the status reports occupied and without object: connects it,
  // or counts its info reads afresh when the info block cannot be read.
  void ConnectOccupied(int AIndex, bool Notify);
  void StartInfoRetries();
  void StopInfoRetries();
  // The retry timer: one more info read for each index still waiting.
  void RetryInfoReads();
  std::unique_ptr<TCustom485Target> CreateTarget(const TTargetInfoBlock& TIB, int AIndex);
  TTargetsHistoryItem& HistoryOf(const TSerialNum& serial);
  static bool Matches(const TCustom485Target& target, const TTargetInfoBlock& TIB);

  // Sensors aiming at a target object that goes forget it.
  void ForgetTarget(const TTirloTargetObject& ATarget);
  void NewSensor(TWirelessTarget& ATarget, std::span<const uint8_t> APacket);
  static void Feed(TCustomWirelessSensor& ASensor, std::span<const uint8_t> APacket);

  void TargetDataPacket(std::span<const uint8_t> packet) override;
  void StatusPacket(std::span<const uint8_t> payload) override;
  void OverchargePacket(std::span<const uint8_t> payload) override;
  void BadPacket(const TBadPacket& bad) override;

  std::array<std::unique_ptr<TCustom485Target>, kNumTargets> fTargs;
  TTirlo485TargetEvent fOnTargetConnect;
  TTirlo485TargetEvent fOnTargetDisconnect;
  bool fPowerOn = false;
  TNotifyEvent fOnOvercharge;
  uint8_t fPriorityTarget = 0;
  uint8_t fOvercharge = 0;
  // Owned here; most recently heard first.
  std::vector<std::unique_ptr<TCustomWirelessSensor>> fSensors;
  TNewWirelessSensorEvent fOnNewSensor;
  bool fWirelessSensorsEnabled = true;
  uint8_t bMaxCommandRetries = 1;
  std::vector<TTargetsHistoryItem> fTargetsHistory;
  // Set while closing: blocks the readers still hand over are dropped, so
  // no target connects behind the closing announcements.
  bool fClosing = false;
  // Info reads still to try per index (0: none waiting).
  std::array<uint8_t, kNumTargets> fInfoRetries{};
  uint32_t fInfoRetryIntervalMs = kDefaultInfoRetryIntervalMs;
  bool fInfoRetryTimer = false;
  std::unique_ptr<TMessageWindow> fRetryWindow;  // owns the retry timer
};

}  // namespace tirlo
