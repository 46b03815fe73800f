#pragma once
// The optical sensor's firmware in each hardware generation: hardware 1-4
// send 93-byte frames in pieces of 63 and 30 bytes (firmware below 10 as bare
// stream bytes), hardware 5 sends 47-byte frames and answers the extended
// parameter requests. Calibration lives in flash that a firmware update
// erases; the lock opens only with the device's own key.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/models/application_model.h"

namespace tirlo::sim {

// What the sensor measures; every frame sent carries it.
struct TSensorSignal {
  std::array<float, 8> Amplitude{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
  uint8_t OffScaleBits = 0;
  uint16_t Piezo = 100;
};

class TOpticalSensorModel : public TApplicationModel {
 public:
  explicit TOpticalSensorModel(TDeviceState state);

  TGUID InterfaceClass() const override { return kSensorInterfaceClass; }

  // Sends `count` measurement frames (or oscilloscope frames in oscilloscope
  // mode) when the measurement is started; nothing otherwise.
  void SendFrames(int count);
  void SetSignal(const TSensorSignal& signal) { fSignal = signal; }

  bool Started() const { return fStarted; }
  bool OscMode() const { return fOscMode; }
  uint32_t FrameCounter() const { return fFrameCounter; }
  uint8_t Freq1() const { return fFreq1; }
  uint8_t Freq2() const { return fFreq2; }

 protected:
  std::optional<uint32_t> DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  std::span<const TRequestRule> DeviceRequests() const override;
  bool HasProtocolVersion() const override { return fState.VersionHW == 5 && fState.VersionFW >= 11; }

 private:
  bool IsNew() const { return fState.VersionHW >= 5; }
  std::optional<uint32_t> CommonRead(uint8_t request, std::span<uint8_t> data);
  std::optional<uint32_t> CommonWrite(const TSetupPacket& setup, std::span<const uint8_t> data);
  std::optional<uint32_t> ExtendedRequest(const TSetupPacket& setup, std::span<uint8_t> data);
  void SendFrame();
  void SendLegacyFrame();
  void SendOscFrame();
  // Sends one piece of the stream as the generation and binding do.
  void SendPiece(std::span<const uint8_t> piece);

  TSensorSignal fSignal;
  bool fStarted = false;
  bool fOscMode = false;
  uint16_t fOscChannel = 0;
  uint32_t fFrameCounter = 0;
  // Calibration written but not yet applied.
  std::array<uint8_t, 20> fPendingCalibration;
  uint16_t fSamplesPerFrame = 400;
  uint16_t fFrameLength = 20000;
  uint32_t fClockFrequency = 25000000;
  uint16_t fFrameRate = 100;
  uint16_t fOffScale = 4080;
  uint16_t fMinPiezoLevel = 512;
  uint16_t fMinPiezoDelta0 = 16;
  uint16_t fEdgeSamples = 5;
  uint16_t fADCParams = 0x2230;
  uint8_t fFreq1 = 12;
  uint8_t fFreq2 = 14;
};

}  // namespace tirlo::sim
