#pragma once
// The WQ-M01 and WQ-02 sensors: eight raw amplitudes of a quadrant detector
// per packet (two LEDs of the target, four channels each), turned into one
// point through the filters; a slow channel carries the distance
// coefficient, the battery and the crystal start-up figures.
#include <cstdint>
#include <span>

#include "network/wireless_sensor.h"
#include "network/wq_packets.h"

namespace tirlo {

class TWQM01Sensor : public TWQCustomSensor {
 public:
  static constexpr uint8_t kModel = 0;
  // Service packet kinds (byte 4).
  static constexpr uint8_t kServiceBattery = kWQM01ServiceBattery;
  static constexpr uint8_t kServiceNoSignal = kWQM01ServiceNoSignal;
  // bDistanceKValid once the coefficient has been taken.
  static constexpr uint8_t kDistanceKTaken = 255;

  TWQM01Sensor();

  // With a fixed distance and the coefficient known, the scale follows at once.
  void TargetChanged() override;
  float BatteryVoltage(uint8_t Raw) const override;
  // A battery packet also needs its value after the kind.
  bool PacketFits(std::span<const uint8_t> APacket) const override;

  uint32_t DistanceKRaw() const { return dwDistanceK; }
  uint8_t DistanceKValid() const { return bDistanceKValid; }
  uint8_t XTMode() const { return bXTMode; }
  uint8_t XTTries() const { return bXTTries; }
  uint8_t XTLoTries() const { return bXTLoTries; }

 protected:
  void HandleServicePacket(std::span<const uint8_t> APacket) override;
  void HandleDataPacket(std::span<const uint8_t> APacket) override;
  // The kind; the value only for a battery packet.
  size_t MinServiceSize() const override { return 5; }
  // Counter, slow channel and the eight amplitudes; the microphone bytes
  // are read only when there.
  size_t MinDataSize() const override { return 22; }
  // One point from a data packet; byte 4 bit 7 is the off-scale flag when
  // `offScaleBit`, else part of the counter.
  void HandlePoint(const TWQM01Data& data, bool offScaleBit);

 private:
  void SlowChannel(uint8_t counter, uint8_t value);
  void TakeDistanceK();

  uint32_t dwDistanceK = 0;
  uint8_t bDistanceKValid = 0;
  uint8_t bXTMode = 0;
  uint8_t bXTTries = 0;
  uint8_t bXTLoTries = 0;
};

class TWQ02Sensor : public TWQM01Sensor {
 public:
  static constexpr uint8_t kModel = 4;

  TWQ02Sensor();
  float BatteryVoltage(uint8_t Raw) const override;

 protected:
  void HandleDataPacket(std::span<const uint8_t> APacket) override;
};

}  // namespace tirlo
