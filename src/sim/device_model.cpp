/*
 * Supplies the defaults a device model inherits and builds the descriptor and stream packet bytes.
 */
#include "sim/device_model.h"

namespace tirlo::sim {

// Ids are stored low byte first: idVendor 0x1234 becomes 0x34, 0x12 at offsets 8 and 9, where
// TPosition::MakePath reads them.
TDeviceDescriptorBytes MakeDeviceDescriptor(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) {
  return {18, 1, 0x00, 0x02, 0xFF, 0x00, 0x00, 64,
          static_cast<uint8_t>(idVendor), static_cast<uint8_t>(idVendor >> 8),
          static_cast<uint8_t>(idProduct), static_cast<uint8_t>(idProduct >> 8),
          static_cast<uint8_t>(bcdDevice), static_cast<uint8_t>(bcdDevice >> 8),
          1, 2, 3, 1};
}

bool TDeviceModel::AcceptsRequest(const TSetupPacket&) const { return true; }

// No value makes DriverIoControl answer error 1.
std::optional<uint32_t> TDeviceModel::DriverRequest(uint32_t, std::span<const uint8_t>, std::span<uint8_t>) {
  return std::nullopt;
}

std::vector<TWinUsbPipeInformation> TDeviceModel::Pipes() const {
  return {{kUsbdPipeTypeBulk, 0x81, 64, 0}, {kUsbdPipeTypeInterrupt, 0x82, 64, 1}, {kUsbdPipeTypeBulk, 0x01, 64, 0}};
}

// The length covers the payload alone: three bytes of type 0x44 give 44 03 00 00 00 and the
// payload, eight bytes in all.
std::vector<uint8_t> MakeStreamPacket(uint8_t type, std::span<const uint8_t> payload) {
  std::vector<uint8_t> packet;
  packet.reserve(payload.size() + 5);
  packet.push_back(type);
  auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) packet.push_back(static_cast<uint8_t>(n >> (8 * i)));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

}  // namespace tirlo::sim
