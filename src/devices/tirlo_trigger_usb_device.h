#pragma once
// The USB trigger controller: streams a trigger level that the host filters
// and reports through OnTrigger.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/filters.h"
#include "devices/common_tirlo_usb_device.h"

namespace tirlo {

// One sample of the trigger's event packets: a little-endian word whose bits
// 0-14 are the level and whose bit 15 marks the sample not valid.
struct TTriggerSample {
  uint16_t Level = 0;
  bool Valid = false;
};
// The sample at the start of an event packet; nullopt for a packet too short.
std::optional<TTriggerSample> DecodeTriggerSample(std::span<const uint8_t> packet);

class TTirloTriggerUsbDevice;
using TTriggerNotifyEvent = std::function<void(TTirloTriggerUsbDevice& Sender, float Value)>;

class TTirloTriggerUsbDevice : public TCommonTirloUsbDevice {
 public:
  static constexpr uint8_t kRequestStart = 0x83;
  static constexpr uint8_t kRequestStop = 0x84;
  static constexpr uint8_t kRequestVersion = 0x85;
  static constexpr uint8_t kRequestGetLocked = 0x86;
  static constexpr uint8_t kRequestLockOld = 0x87;
  static constexpr uint8_t kRequestUnlock = 0x88;
  static constexpr uint8_t kRequestSerialNum = 0x8B;
  static constexpr uint8_t kRequestLock = 0x8C;

  explicit TTirloTriggerUsbDevice(std::string devicePath);
  ~TTirloTriggerUsbDevice() override;

  bool Start();
  bool Stop();
  bool Lock(const TDeviceKey& Key);
  bool Unlock(const TDeviceKey& AKey) override;
  bool GetLocked(bool& ALocked) override;
  bool GetSerialNum(PSerialNum Serial) override;
  bool GetVersion(uint16_t& HW, uint16_t& SW) override;
  std::string ModelDescription() override { return "TIRLO USB Trigger control"; }
  std::string ModelType() override { return "HKD 01"; }
  std::string DeveloperName() override;
  TTirloUsbTransceiver UsbTransceiver() override;
  bool NeedToRecoverOptionsAfterUpdate() override { return false; }

  // One sample: bits 0-14 the level, bit 15 set when the device marks it
  // not valid.
  void DoEvent(const uint8_t* Buffer, uint32_t Size) override;

  float Level() const { return fLevel; }
  bool Valid() const { return fValid; }
  const TTriggerNotifyEvent& OnTrigger() const { return fOnTrigger; }
  void SetOnTrigger(TTriggerNotifyEvent value) { fOnTrigger = std::move(value); }
  bool UseFilter() const { return fUseFilter; }
  void SetUseFilter(bool value) { fUseFilter = value; }
  bool Started() const { return fStarted; }

 private:
  TCheb2 fCheb;
  float fLevel = 0;
  bool fValid = false;
  TTriggerNotifyEvent fOnTrigger;
  bool fUseFilter = true;
  bool fStarted = false;
};

}  // namespace tirlo
