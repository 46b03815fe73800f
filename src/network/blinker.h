#pragma once
// The night-mode blinker: a lockable network target that blinks a light
// by a count, light and dark time and DAC value.
#include <cstdint>

#include "network/custom_485_target.h"

namespace tirlo {

// The blinker's settings (8 bytes on the wire, little-endian words).
struct TBlinkerProperties {
  uint16_t nBlinks = 0;
  uint16_t msLight = 0;
  uint16_t msDark = 0;
  uint16_t wDACValue = 0;
};

class TBlinker : public TLockableTarget {
 public:
  static constexpr uint8_t kCommandBlink = 0x30;
  static constexpr uint8_t kCommandTurnOff = 0x12;
  static constexpr uint8_t kCommandGetProperties = 0x21;
  static constexpr uint8_t kCommandSetProperties = 0x22;

  using TLockableTarget::TLockableTarget;

  void Initialize() override;
  bool SetSignal(double, double) override { return false; }
  bool SetFrequencies(int, int) override { return false; }
  double Signal1() override { return 0; }
  double Signal2() override { return 0; }
  bool TurnOff() override;

  bool Blink();
  bool GetProperties();
  bool SetProperties(const TBlinkerProperties& AProps);

  const TBlinkerProperties& Properties() const { return fProps; }
  uint16_t NumberOfBlinks() const { return fProps.nBlinks; }
  uint16_t LightTime() const { return fProps.msLight; }
  uint16_t DarkTime() const { return fProps.msDark; }
  uint16_t DACValue() const { return fProps.wDACValue; }

 private:
  TBlinkerProperties fProps;
};

}  // namespace tirlo
