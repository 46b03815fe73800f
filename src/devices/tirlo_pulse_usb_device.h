#pragma once
// The USB pulse sensor. The clip sensor streams the LED value and the pulse
// wave; the host filters them and keeps the LED value in its working range by
// adjusting the LED drive level. The Polar sensor sends one event per heart
// beat, from which the host computes the heart rate.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/filters.h"
#include "devices/common_tirlo_usb_device.h"

namespace tirlo {

// One sample of the clip sensor's event packets: two little-endian words, the
// LED reading and the pulse reading, each sent as 4095 minus the value.
struct TClipSample {
  uint16_t Led = 0;
  uint16_t Pulse = 0;
};
// The sample at the start of an event packet; nullopt for a packet too short.
std::optional<TClipSample> DecodeClipSample(std::span<const uint8_t> packet);

class TTirloPulseUsbDevice;
using TPulseValueNotifyEvent =
    std::function<void(TTirloPulseUsbDevice& Sender, float Value, bool Hit)>;
using TPulseBeatEvent = std::function<void(TTirloPulseUsbDevice& Sender)>;

class TTirloPulseUsbDevice : public TCommonTirloUsbDevice {
 public:
  static constexpr uint8_t kRequestStart = 0x83;
  static constexpr uint8_t kRequestStop = 0x84;
  static constexpr uint8_t kRequestVersion = 0x85;
  static constexpr uint8_t kRequestSerialNum = 0x8B;
  static constexpr uint8_t kRequestGetLocked = 0x91;
  static constexpr uint8_t kRequestUnlock = 0x93;
  static constexpr uint8_t kRequestDeviceKey = 0x95;
  // Driver functions of the pulse device.
  static constexpr uint32_t kFunctionSetSignalLevel = 0x815;
  static constexpr uint32_t kFunctionLockOld = 0x818;
  static constexpr uint32_t kFunctionLock = 0x81C;

  explicit TTirloPulseUsbDevice(std::string devicePath);
  ~TTirloPulseUsbDevice() override;

  // The common open; the product id then tells a Polar sensor from a clip.
  bool Open() override;

  bool Start();
  bool Stop();
  bool Lock(const TDeviceKey& Key);
  bool Unlock(const TDeviceKey& AKey) override;
  bool GetLocked(bool& ALocked) override;
  bool GetDeviceKey(TDeviceKey& Key);
  bool GetSerialNum(PSerialNum Serial) override;
  bool GetVersion(uint16_t& HW, uint16_t& SW) override;
  // Stores the level even when the request fails.
  bool SetSignalLevel(int32_t ALevel);
  std::string ModelDescription() override;
  std::string ModelType() override;
  std::string DeveloperName() override;
  TTirloUsbTransceiver UsbTransceiver() override { return TTirloUsbTransceiver::TIRLO_USB_D12; }

  void DoEvent(const uint8_t* Buffer, uint32_t Size) override;
  // One Polar beat at the given tick count (milliseconds).
  void RegisterHeartBeat(uint32_t Tick);
  // The LED drive level that brings the LED value to the desired level.
  void AdjustLedLevel();

  bool Polar() const { return !fClipVersion; }
  const TPulseValueNotifyEvent& OnPulseValue() const { return fOnPulseValue; }
  void SetOnPulseValue(TPulseValueNotifyEvent value) { fOnPulseValue = std::move(value); }
  const TPulseBeatEvent& OnHeartBeat() const { return fOnHeartBeat; }
  void SetOnHeartBeat(TPulseBeatEvent value) { fOnHeartBeat = std::move(value); }
  double LedValue() const { return fLedValue; }
  int32_t CurrentSignalLevel() const { return fLevel; }
  float HeartRate() const { return fHeartRate; }
  float PulseValue() const { return fPulseValue; }
  bool AutoAdjust() const { return fAutoAdjust; }
  void SetAutoAdjust(bool value) { fAutoAdjust = value; }
  bool Started() const { return fStarted; }

 protected:
  void ProcessPulseSample();

  int32_t fLevel = 2048;
  TCheb2 fCheb;
  TAverageFilter fAvSignal;
  TPulseValueNotifyEvent fOnPulseValue;
  double fLedValue = 0;
  float fPulseValue = 0;
  TPulseBeatEvent fOnHeartBeat;
  float fLastValue = 0;
  float fLastDelta = 0;
  float fLastMax = 0;
  float fLastMin = 65535;
  float fMin = 65535;
  float fMax = 0;
  int32_t fMinCounter = 0;
  int32_t fMaxCounter = 0;
  int32_t fSignalCounter = 0;
  std::array<uint32_t, 4> fHits{};
  int32_t fEnableCounter = 100;
  int32_t fDesiredLedLevel = 1000;
  bool fAutoAdjust = true;
  float fHeartRate = 0;
  bool fHeartBeat = false;
  bool fClipVersion = true;
  bool fStarted = false;
};

}  // namespace tirlo
