#pragma once
// The part every application firmware of the family shares: the common
// requests (protocol version, bootloader version, stub check, switch to the
// bootloader) and the device state that survives a re-enumeration.
#include <cstdint>
#include <optional>
#include <span>

#include "sim/device_model.h"
#include "sim/models/device_state.h"
#include "sim/request_table.h"

namespace tirlo::sim {

class TApplicationModel : public TDeviceModel {
 public:
  explicit TApplicationModel(TDeviceState state) : fState(std::move(state)) {}

  TDeviceDescriptorBytes DeviceDescriptor() const override;
  std::string PathSerial() const override;
  std::optional<uint32_t> ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  // The device's own request table, then the common requests.
  bool AcceptsRequest(const TSetupPacket& setup) const override;

  const TDeviceState& State() const { return fState; }
  TDeviceState& State() { return fState; }

 protected:
  // The device's own requests, as its table admits them; nothing when the
  // code is not one of them or the firmware refuses it.
  virtual std::optional<uint32_t> DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) = 0;
  virtual std::span<const TRequestRule> DeviceRequests() const = 0;
  // Whether the firmware answers the common protocol-version request.
  virtual bool HasProtocolVersion() const { return true; }

  bool IsRead(const TSetupPacket& setup) const { return (setup.RequestType & 0x80) != 0; }
  // Answers `bytes` into a read's data stage (cut to what the host asked).
  static uint32_t Answer(std::span<uint8_t> data, std::span<const uint8_t> bytes);
  static uint32_t AnswerWord(std::span<uint8_t> data, uint16_t value);
  // Two little-endian words: `first` in bytes 0-1, `second` in bytes 2-3.
  static uint32_t AnswerWords(std::span<uint8_t> data, uint16_t first, uint16_t second);
  // True when the request carries exactly the device key.
  bool IsOwnKey(std::span<const uint8_t> data) const;

  TDeviceState fState;
};

}  // namespace tirlo::sim
