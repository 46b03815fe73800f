#pragma once
// The pulse sensor's firmware: the clip sensor streams (LED value, pulse
// wave) samples and takes its LED drive level through the vendor driver; the
// Polar sensor sends one event per heart beat.
#include <cstdint>
#include <optional>
#include <span>

#include "sim/models/application_model.h"

namespace tirlo::sim {

class TPulseModel : public TApplicationModel {
 public:
  explicit TPulseModel(TDeviceState state) : TApplicationModel(std::move(state)) {}

  TGUID InterfaceClass() const override { return kPulseInterfaceClass; }

  // Clip sensor: one sample of the raw ADC words (the host inverts them).
  void SendSample(uint16_t ledWord, uint16_t pulseWord);
  // Polar sensor: one heart beat.
  void SendBeat();

  bool Started() const { return fStarted; }
  // The LED drive word last set through the driver (4095 - level); nothing
  // before the first.
  std::optional<uint16_t> SignalWord() const { return fSignalWord; }

  std::optional<uint32_t> DriverRequest(uint32_t code, std::span<const uint8_t> in,
                                        std::span<uint8_t> out) override;

 protected:
  std::optional<uint32_t> DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  std::span<const TRequestRule> DeviceRequests() const override;

 private:
  bool fStarted = false;
  std::optional<uint16_t> fSignalWord;
};

}  // namespace tirlo::sim
