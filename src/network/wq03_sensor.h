#pragma once
// The WQ-03 family (WQ-03, WQ-03V2, WQ-05, WQ-M02, WQ-M02V2, WQ-M02V3):
// the sensor measures the two spots itself and sends their positions, two
// points per packet; a slow channel carries the battery, test sums and
// the angle and distance words. The host sends commands to these sensors
// by showing symbols on their target, one frequency pair per symbol, and
// the sensor confirms every symbol it has seen.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "network/wireless_sensor.h"
#include "network/wq_packets.h"

namespace tirlo {

// The frequency pair of each symbol, in Hz.
using TSymbolCodes = std::array<std::pair<int32_t, int32_t>, 55>;

class TWQ03Sensor : public TWQCustomSensor {
 public:
  static constexpr uint8_t kModel = 2;
  // Symbols of the command channel: 0-15 are nibbles.
  static constexpr uint8_t kSymbolStart = 16;
  static constexpr uint8_t kSymbolRepeat = 33;
  static constexpr uint8_t kSymbolIdle = 53;  // in a result answer: cancelled
  static constexpr uint8_t kSymbolEnd = 54;   // in a result answer: carried out
  // Command codes.
  static constexpr uint8_t kCommandCalibrationScale = 0xF0;
  static constexpr uint8_t kCommandSerialNumber = 0xF1;
  static constexpr uint8_t kCommandHigherVoltage = 0xF2;
  static constexpr uint8_t kCommandLowerVoltage = 0xF3;
  // Answer types of a 7-byte service packet.
  static constexpr uint8_t kAnswerReset = 0;
  static constexpr uint8_t kAnswerResult = 1;
  static constexpr uint8_t kAnswerSymbol = 2;

  TWQ03Sensor();
  // The command in progress is dropped first.
  ~TWQ03Sensor() override;

  float BatteryVoltage(uint8_t Raw) const override;

  // Command 0xF1 with the serial, low byte first.
  bool SetSerialNumber(uint16_t wSerial);
  // Command 0xF0 with the four bytes of the scale, low byte first.
  bool StoreCalibrationScale(uint32_t dwScale);
  // Shows symbol k on the target; false without a target or when the
  // target refuses.
  bool ShowCode(uint8_t k);
  // Drops the command in progress and shows the idle symbol.
  bool ResetCommand();

  static const TSymbolCodes& Codes();
  const std::vector<uint8_t>& Command() const { return fCommand; }
  int32_t CommandIndex() const { return fCommandIndex; }
  double VisibleDistance() const { return fVisibleDistance; }
  uint8_t TestSum() const { return fTestSum; }
  uint8_t TestSum2() const { return fTestSum2; }

  void SetOnCommandCancel(TWirelessSensorEvent value) { fOnCommandCancel = std::move(value); }
  void SetOnCommandSuccess(TWirelessSensorEvent value) { fOnCommandSuccess = std::move(value); }

 protected:
  void HandleServicePacket(std::span<const uint8_t> APacket) override;
  void HandleDataPacket(std::span<const uint8_t> APacket) override;
  // Every service length is told by L and read within it.
  size_t MinServiceSize() const override { return 4; }
  // Counter, slow channel and the two positions; the tail by L.
  size_t MinDataSize() const override { return 14; }
  // The data packet as this model sends its tail.
  virtual std::optional<TWQ03Data> DecodeData(std::span<const uint8_t> APacket) const;
  void HandleCommandAnswer(uint8_t type, uint8_t symbol);
  // The answer and the low-signal packets; false for the no-signal packet.
  bool HandleCommonService(const TWQ03Service& service);
  // Starts sending a command: its symbols shown one after another as the
  // sensor confirms them. False when empty or when the first symbol could
  // not be shown (the sequence is kept).
  bool SendCommand(std::span<const uint8_t> Data);

 private:
  void SlowChannel(uint8_t counter, uint8_t value);
  void TakeAngle();
  void TakeScale(const TWQ03Data& data);
  void TakePoint(TQueuedPoint_V1& P, int16_t x, int16_t y, bool absolute);

  uint8_t fTestSum = 0;
  uint8_t fTestSum2 = 0;
  int16_t fAngleWord = 0;
  bool fAngleBits = false;  // the low byte came: the high one completes the word
  uint16_t fDistanceWord = 0;
  bool fDistanceBits = false;
  std::vector<uint8_t> fCommand;
  int32_t fCommandIndex = 0;
  TWirelessSensorEvent fOnCommandCancel;
  TWirelessSensorEvent fOnCommandSuccess;
  double fVisibleDistance = 0;
};

class TWQ03V2Sensor : public TWQ03Sensor {
 public:
  static constexpr uint8_t kModel = 5;

  TWQ03V2Sensor();
  bool SetHigherVoltage() override;
  bool SetLowerVoltage() override;
};

class TWQ05Sensor : public TWQ03Sensor {
 public:
  static constexpr uint8_t kModel = 6;

  TWQ05Sensor();
  float BatteryVoltage(uint8_t Raw) const override;
};

class TWQM02Sensor : public TWQ03Sensor {
 public:
  static constexpr uint8_t kModel = 3;

  TWQM02Sensor();
  // A 15-byte service packet carries no serial this model stands by.
  bool GetSerialFromPacket(std::span<const uint8_t> APacket) override;
  float BatteryVoltage(uint8_t Raw) const override;
};

class TWQM02V2Sensor : public TWQM02Sensor {
 public:
  static constexpr uint8_t kModel = 7;

  TWQM02V2Sensor();
};

// Reports its status bits (crystal failure) in the no-signal packet and
// the data packet's tail.
class TWQM02V3Sensor : public TWQM02V2Sensor {
 public:
  static constexpr uint8_t kModel = 8;

  TWQM02V3Sensor();

 protected:
  void HandleServicePacket(std::span<const uint8_t> APacket) override;
  std::optional<TWQ03Data> DecodeData(std::span<const uint8_t> APacket) const override;
};

}  // namespace tirlo
