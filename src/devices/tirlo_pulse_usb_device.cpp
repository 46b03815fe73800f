/*
 * Controls the pulse sensor through vendor requests and driver functions, and turns its event
 * packets into pulse values, beats and a heart rate. Open decides between clip and Polar, and
 * DoEvent follows that choice. Clip samples are filtered and passed to ProcessPulseSample, which
 * tracks the extremes and has AdjustLedLevel correct the LED drive; a Polar event goes to
 * RegisterHeartBeat with the current tick count. State is updated before the callbacks run, so
 * handlers see the values of the current event.
 */
#include "devices/tirlo_pulse_usb_device.h"

#include <algorithm>
#include <cmath>

#include "common/byte_reader.h"
#include "firmware/product_catalog.h"
#include "platform/platform.h"
#include "usb/vendor_driver.h"

namespace tirlo {

TTirloPulseUsbDevice::TTirloPulseUsbDevice(std::string devicePath)
    : TCommonTirloUsbDevice(std::move(devicePath)) {
  fCheb.Init(0.05, TFilterPassType::LowPass, 0.05, 2);
  fAvSignal.Init(100);
}

TTirloPulseUsbDevice::~TTirloPulseUsbDevice() {
  // Cleared first, so that DoEvent finds no handler to call while the device is stopped and
  // closed.
  fOnPulseValue = nullptr;
  fOnHeartBeat = nullptr;
  if (Opened()) Stop();
  Close();
}

bool TTirloPulseUsbDevice::Open() {
  if (!TCommonTirloUsbDevice::Open()) return false;
  // A device without a valid descriptor is treated as a clip sensor.
  fClipVersion = !(DeviceDescriptorValid() && idProduct() == kProductPulsePolar);
  return true;
}

bool TTirloPulseUsbDevice::Start() {
  if (!Request(kRequestStart)) return false;
  fStarted = true;
  return true;
}

bool TTirloPulseUsbDevice::Stop() {
  if (!Request(kRequestStop)) return false;
  fStarted = false;
  return true;
}

bool TTirloPulseUsbDevice::Lock(const TDeviceKey& Key) {
  bool ok;
  // Firmware below 5 is locked without a key; later firmware takes the 8-byte key and needs driver
  // version 0x204 or higher.
  if (fVersionFW < 5) {
    ok = IoControl(kFunctionLockOld, nullptr, 0);
  } else {
    if (DriverVersion() < 0x204) return false;
    ok = IoControl(kFunctionLock, Key.b.data(), 8);
  }
  if (ok) fLocked = true;
  return ok;
}

bool TTirloPulseUsbDevice::Unlock(const TDeviceKey& AKey) {
  if (!Write(kRequestUnlock, AKey.b)) return false;
  fLocked = false;
  return true;
}

bool TTirloPulseUsbDevice::GetLocked(bool& ALocked) {
  uint8_t state = 0;
  if (!ReadExact(kRequestGetLocked, {&state, 1})) return false;
  // Any nonzero state means locked. After a failed read both the argument and the stored state
  // keep their old values.
  ALocked = fLocked = state != 0;
  return true;
}

bool TTirloPulseUsbDevice::GetDeviceKey(TDeviceKey& Key) {
  if (ReadExact(kRequestDeviceKey, Key.b)) return true;
  Key.b.fill(0);
  return false;
}

bool TTirloPulseUsbDevice::GetSerialNum(PSerialNum Serial) {
  TSerialNum sn;
  if (!ReadExact(kRequestSerialNum, sn.b)) return false;
  StoreSerialNum(sn, true, Serial);
  return true;
}

bool TTirloPulseUsbDevice::GetVersion(uint16_t& HW, uint16_t& SW) {
  // Read into locals so that a failed request changes neither the caller's variables nor the
  // stored versions.
  uint16_t hw = 0, sw = 0;
  if (!ReadVersionWords(kRequestVersion, hw, sw)) return false;
  HW = fVersionHW = hw;
  SW = fVersionFW = sw;
  return true;
}

bool TTirloPulseUsbDevice::SetSignalLevel(int32_t ALevel) {
  fLevel = ALevel;
  // The level is sent inverted, low byte first: 2048 becomes 2047, sent as 0xFF, 0x07.
  auto value = static_cast<uint16_t>(4095 - ALevel);
  uint8_t in[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return IoControl(kFunctionSetSignalLevel, in, 2);
}

std::string TTirloPulseUsbDevice::ModelDescription() {
  if (fVersionHW == 1 || fVersionHW == 2) return "TIRLO USB pulse sensor";
  if (fVersionHW == 3) return "TIRLO USB Pulse sensor (Polar uncoded)";
  return "unknown";
}

std::string TTirloPulseUsbDevice::ModelType() {
  if (fVersionHW == 1 || fVersionHW == 2) return "HM-00";
  if (fVersionHW == 3) return "HM 01";
  return "unknown";
}

std::string TTirloPulseUsbDevice::DeveloperName() {
  if (fVersionHW == 1 || fVersionHW == 2) return "PULSE-147";
  if (fVersionHW == 3) return "PULSE-POLAR-235";
  return "PULSE-??";
}

std::optional<TClipSample> DecodeClipSample(std::span<const uint8_t> packet) {
  TByteReader r(packet);
  TClipSample sample;
  r.ReadWord(sample.Led);
  r.ReadWord(sample.Pulse);
  if (r.Failed()) return std::nullopt;
  return sample;
}

void TTirloPulseUsbDevice::DoEvent(const uint8_t* Buffer, uint32_t Size) {
  if (!fClipVersion) {
    // The packet's content is not used; its arrival is the beat.
    RegisterHeartBeat(Environment().TickCount());
    if (fOnHeartBeat) fOnHeartBeat(*this);
    return;
  }
  auto sample = DecodeClipSample({Buffer, Size});
  if (!sample) return;  // not a clip sample
  fLedValue = 4095.0 - sample->Led;
  fPulseValue = static_cast<float>(fCheb.Filter(4095.0 - sample->Pulse));
  fLedValue = fAvSignal.Filter(fLedValue);
  ProcessPulseSample();
  if (fOnPulseValue) fOnPulseValue(*this, fPulseValue, fHeartBeat);
  if (fHeartBeat && fOnHeartBeat) fOnHeartBeat(*this);
}

void TTirloPulseUsbDevice::ProcessPulseSample() {
  fHeartBeat = false;
  ++fMinCounter;
  ++fMaxCounter;
  float d = fPulseValue - fLastValue;
  if (fEnableCounter > 0) --fEnableCounter;
  ++fSignalCounter;
  // No correction is made within 100 of the desired level, 900 to 1100 at the initial 1000, and
  // after a correction the next waits for at least the third sample.
  if (fAutoAdjust && fSignalCounter > 2 &&
      (fDesiredLedLevel - 100 > fLedValue || fDesiredLedLevel + 100 < fLedValue)) {
    AdjustLedLevel();
    fSignalCounter = 0;
  }
  // The slope turning from rising to flat or falling marks a maximum: 10, 12, 11 gives +2, then
  // -1. A plateau counts once, since its next delta follows a zero.
  if (fLastDelta > 0 && d <= 0) {
    // A local maximum. A clip beat candidate would be tested here; the clip
    // sensor reports no beats.
    fLastMax = fPulseValue;
    // A higher peak replaces fMax at once, a lower one only after more than 300 samples, so the
    // range can also shrink.
    if (fMaxCounter > 300 || fPulseValue > fMax) {
      fMax = fPulseValue;
      fMaxCounter = 0;
    }
  } else if (fLastDelta < 0 && d >= 0) {
    fLastMin = fPulseValue;
    if (fMinCounter > 300 || fPulseValue < fMin) {
      fMin = fPulseValue;
      fMinCounter = 0;
    }
  }
  fLastValue = fPulseValue;
  fLastDelta = d;
}

void TTirloPulseUsbDevice::AdjustLedLevel() {
  double D = fDesiredLedLevel, V = fLedValue;
  int32_t L = fLevel;
  int64_t candidate;
  // The new level is scaled by desired over measured value, which needs a positive V; at zero or
  // below the level rises by one instead.
  bool grow = D >= V ? V <= 0 : L <= 2;
  if (grow) candidate = int64_t{L} + 1;
  else candidate = static_cast<int64_t>(std::nearbyint(D / V * L));
  if (candidate <= 0) candidate = 1;
  // Limits a correction to three steps: D 1000, V 800 and L 1000 ask for 1250 but give 1003.
  candidate = std::clamp<int64_t>(candidate, int64_t{L} - 3, int64_t{L} + 3);
  if (candidate > 2047) candidate = 2047;
  if (candidate == L) return;
  fEnableCounter = std::min(fEnableCounter + 5, 200);
  SetSignalLevel(static_cast<int32_t>(candidate));
  // The averaged samples were measured at the old level and would distort the next correction.
  fAvSignal.Reset();
}

void TTirloPulseUsbDevice::RegisterHeartBeat(uint32_t Tick) {
  fHeartBeat = true;
  fMax = fPulseValue;
  fMin = fLastMin;
  fMaxCounter = 0;
  std::rotate(fHits.begin(), fHits.begin() + 1, fHits.end());
  fHits[3] = Tick;
  // Zero in the oldest slot means that fewer than four beats have been stored.
  if (fHits[0] != 0) {
    // The unsigned difference stays right when the tick count wraps around.
    double m = static_cast<uint32_t>(fHits[3] - fHits[0]) / 3.0;
    bool steady = true;
    for (int i = 0; i < 3; ++i) {
      double interval = static_cast<uint32_t>(fHits[i + 1] - fHits[i]);
      if (interval < 200 || interval > 2000 || std::fabs(interval - m) > m / 2) steady = false;
    }
    // Four beats 800 ms apart give a mean of 800 and a rate of 75 per minute. An unsteady series
    // keeps the previous rate.
    if (steady) fHeartRate = static_cast<float>(60.0 / (m / 1000.0));
  }
  if (fVersionHW < 3 && fAutoAdjust) {
    // Starting at 1000 in steps of 25, the limits let the desired level reach 575 at the lowest
    // and 1425 at the highest.
    if (fMax > 3686.4f && fDesiredLedLevel >= 600) {
      fDesiredLedLevel -= 25;
      AdjustLedLevel();
    }
    if (fMax - fMin < 1228.8f && fDesiredLedLevel <= 1400) {
      fDesiredLedLevel += 25;
      AdjustLedLevel();
    }
  }
}

}  // namespace tirlo
