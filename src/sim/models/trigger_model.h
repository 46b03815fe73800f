#pragma once
// The trigger controller's firmware: identity, lock, and a stream of level
// samples as event packets while started.
#include <cstdint>
#include <optional>
#include <span>

#include "sim/models/application_model.h"

namespace tirlo::sim {

class TTriggerModel : public TApplicationModel {
 public:
  explicit TTriggerModel(TDeviceState state) : TApplicationModel(std::move(state)) {}

  TGUID InterfaceClass() const override { return kTriggerInterfaceClass; }

  // Sends one level sample (bits 0-14), marked not valid when `valid` is
  // false; only while started.
  void SendLevel(uint16_t level, bool valid = true);
  bool Started() const { return fStarted; }

 protected:
  std::optional<uint32_t> DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  std::span<const TRequestRule> DeviceRequests() const override;

 private:
  bool fStarted = false;
};

}  // namespace tirlo::sim
