#pragma once
// The LED targets of the network (with receiver, lamps and signal levels)
// and their variants: biathlon, rapid-fire and the partner brand. Cached
// settings reflect the last successful read or write through the object.
#include <cstdint>

#include "network/custom_485_target.h"

namespace tirlo {

// The target's settings: the answer of the properties command and the
// payload of the set command (10 bytes, in this order).
struct TTargetPropertiesBlock {
  uint8_t bFreq1 = 0;  // frequency 1 in hundreds
  uint8_t bFreq2 = 0;
  uint8_t bSig1 = 0;  // signal level 1, 0-255 for 0.0-1.0
  uint8_t bSig2 = 0;
  uint8_t bLeds1 = 0;  // green LEDs
  uint8_t bLeds2 = 0;  // red LEDs
  uint8_t bStarted = 0;
  uint8_t bRcvPower = 0;  // only read
  uint8_t bRcvEnabled = 0;
  uint8_t bSync = 0;
};
static_assert(sizeof(TTargetPropertiesBlock) == 10);

// What the target has (8 bytes); the reserved bytes are carried as they are.
struct TWirelessTargetCapabilities {
  uint8_t bReceiver = 0;
  uint8_t bLamps = 0;
  uint8_t bReserved[6] = {};
};
static_assert(sizeof(TWirelessTargetCapabilities) == 8);

class TWirelessTarget : public TLockableTarget {
 public:
  static constexpr uint8_t kCommandStart = 0x10;
  static constexpr uint8_t kCommandStop = 0x11;
  static constexpr uint8_t kCommandTurnOff = 0x12;
  static constexpr uint8_t kCommandStartWithoutReceiver = 0x15;
  static constexpr uint8_t kCommandStartWithReceiver = 0x16;
  static constexpr uint8_t kCommandSetAddress = 0x17;
  static constexpr uint8_t kCommandGetProperties = 0x21;
  static constexpr uint8_t kCommandSetProperties = 0x22;
  static constexpr uint8_t kCommandSetReceiverOn = 0x23;
  static constexpr uint8_t kCommandSetSync = 0x24;
  static constexpr uint8_t kCommandSetGreenLeds = 0x30;
  static constexpr uint8_t kCommandSetRedLeds = 0x31;
  static constexpr uint8_t kCommandSetLeds = 0x32;
  static constexpr uint8_t kCommandSetLedsBrightness = 0x33;
  static constexpr uint8_t kCommandSetLampsBrightness = 0x34;
  static constexpr uint8_t kCommandSetFrequencies = 0x40;
  static constexpr uint8_t kCommandSetSignal = 0x50;
  static constexpr uint8_t kCommandGetBrightness = 0x71;
  static constexpr uint8_t kCommandGetCapabilities = 0x72;
  static constexpr uint8_t kCommandSetCapabilities = 0x73;

  using TLockableTarget::TLockableTarget;

  void Initialize() override;
  // Identity, then properties, brightness and capabilities (results
  // ignored); a product-id-12 target takes its model texts from whether it
  // has a receiver.
  void AfterConnect(const TTargetInfoBlock& TIB) override;
  bool TurnOff() override;
  // Each value from 0.0 to 1.0, sent as value x 255 rounded half to even.
  bool SetSignal(double Signal1, double Signal2) override;
  // Each at most 10000 and divisible by 100, sent in hundreds.
  bool SetFrequencies(int Freq1, int Freq2) override;
  double Signal1() override { return fProperties.bSig1 / 255.0; }
  double Signal2() override { return fProperties.bSig2 / 255.0; }
  // "TL:", receiver and lamps as 1 or 0, the serial number's barcode text.
  std::string Code128() const override;
  bool UpdateNeeded() override;
  virtual bool SetLedsBrightness(uint8_t ALevel);
  virtual bool GetCapabilities();

  bool Start();
  bool Stop();
  bool StartWithoutReceiver();
  bool StartWithReceiver();
  // Hardware 6 and later, a from 1 to 31.
  bool SetAddress(uint8_t a);
  bool GetProperties();
  bool SetProperties(const TTargetPropertiesBlock& Prop);
  void SetReceiverOn(bool Value);
  bool ReceiverOn() const { return fProperties.bRcvEnabled != 0; }
  bool SetSync(bool Value);
  bool SetGreenLeds(uint8_t bLeds);
  bool SetRedLeds(uint8_t bLeds);
  bool SetLeds(uint8_t bGreenLeds, uint8_t bRedLeds);
  bool SetLampsBrightness(uint8_t ALamps);
  // Without the feature both leave their cached value 0.
  bool GetLedsBrightness();
  bool GetLampsBrightness();
  // Firmware 7 and later.
  bool SetCapabilities(const TWirelessTargetCapabilities& ACaps);

  const TTargetPropertiesBlock& Properties() const { return fProperties; }
  uint8_t MinSignalLevel() const { return fMinSignalLevel; }
  uint8_t MaxSignalLevel() const { return fMaxSignalLevel; }
  uint8_t LedsBrightness() const { return fLedsBrightness; }
  uint8_t LampsBrightness() const { return fLampsBrightness; }
  const TWirelessTargetCapabilities& Capabilities() const { return fCaps; }

 protected:
  // Whether the kind has LED (lamp) brightness control; otherwise hardware
  // 3 and later have it.
  virtual bool KindHasLedsBrightness() const { return false; }
  virtual bool KindHasLampsBrightness() const { return false; }
  bool HasLedsBrightness() const { return KindHasLedsBrightness() || fHWVersion >= 3; }
  bool HasLampsBrightness() const { return KindHasLampsBrightness() || fHWVersion >= 3; }
  void SetGeometry(double distance, double ledY, double realDistance, double emulatedDistance);

  uint8_t fMinSignalLevel = 10;
  uint8_t fMaxSignalLevel = 250;
  TTargetPropertiesBlock fProperties;
  uint8_t fLedsBrightness = 0;
  uint8_t fLampsBrightness = 0;
  TWirelessTargetCapabilities fCaps;
};

class TBiathlon2Target : public TWirelessTarget {
 public:
  static constexpr uint8_t kCommandSetIReds = 0x25;
  static constexpr uint8_t kCommandGetBiaProperties = 0x26;
  static constexpr uint8_t kCommandSetBiaFlag = 0x27;
  static constexpr uint8_t kCommandSetReceiverMode = 0x28;
  static constexpr uint8_t kCommandGetReceiverMode = 0x29;

  using TWirelessTarget::TWirelessTarget;

  void Initialize() override;
  void AfterConnect(const TTargetInfoBlock& TIB) override;
  bool GetCapabilities() override;

  bool SetIReds(uint8_t AMask);
  bool GetBiaProperties();
  bool SetBiaFlag(bool ATurnOn);
  // Hardware 2 and later; without it GetReceiverMode leaves the mode 0.
  bool SetReceiverMode(uint8_t AMode);
  bool GetReceiverMode();

  uint8_t IReds() const { return fIReds; }
  uint8_t Flag() const { return fFlag; }
  uint8_t ReceiverMode() const { return fReceiverMode; }

 protected:
  bool KindHasLedsBrightness() const override { return true; }

 private:
  uint8_t fIReds = 0;
  uint8_t fFlag = 0;
  uint8_t fReceiverMode = 0;
};

class TRFTarget : public TWirelessTarget {
 public:
  static constexpr uint8_t kCommandSetIReds = 0x25;
  static constexpr uint8_t kCommandGetRFProperties = 0x26;

  using TWirelessTarget::TWirelessTarget;

  void Initialize() override;
  // Also sets the geometry of hardware versions 1 and 2.
  void AfterConnect(const TTargetInfoBlock& TIB) override;
  bool GetCapabilities() override;

  bool SetIReds(uint8_t AMask);
  bool GetRFProperties();

  uint8_t IReds() const { return fIReds; }
  uint8_t LampStatus() const { return fLampStatus; }

 protected:
  bool KindHasLedsBrightness() const override { return true; }
  bool KindHasLampsBrightness() const override { return true; }

 private:
  uint8_t fIReds = 0;
  uint8_t fLampStatus = 0;
};

class TTirloDovanTarget : public TWirelessTarget {
 public:
  using TWirelessTarget::TWirelessTarget;

  void Initialize() override;
  bool GetCapabilities() override;
};

}  // namespace tirlo
