#include "sim/models/network_target.h"

#include "sim/models/image_loader.h"

namespace tirlo::sim {

TNetworkTargetState NetworkTargetState(uint16_t productId, uint16_t versionHW, uint16_t versionFW) {
  TNetworkTargetState t;
  t.ProductId = productId;
  t.VersionHW = versionHW;
  t.VersionFW = versionFW;
  t.Mode = t.StartMode();
  t.ProcessorId = productId == kProductWirelessTarget && versionHW == 1 ? 1611 : 2617;
  // The biathlon and rapid-fire targets have lamps as well as a receiver.
  if (productId == kProductBiathlonTarget || productId == kProductRapidFire) t.Capabilities[1] = 1;
  // No byte 0x00 or 0xFF, so the serial number is a well-formed one.
  t.SerialNum.b = {0x4E, 0x54, static_cast<uint8_t>(productId % 250 + 1), static_cast<uint8_t>(versionHW % 250 + 1),
                   0x31, 0x32, 0x33, 0x36};
  t.DeviceKey.SetQ(0x33445566778899AAull);
  t.Flash.assign(kFlashAreaSize, 0xFF);
  return t;
}

std::pair<uint32_t, uint32_t> TargetFrequencies(const TNetworkTargetState& target) {
  // The properties block keeps them in hundreds.
  return {target.Properties[0] * 100u, target.Properties[1] * 100u};
}

double TargetLedsDistance(const TNetworkTargetState& target) {
  switch (target.ProductId) {
    case kProductBiathlonTarget: return 50;
    case kProductRapidFire:
      if (target.VersionHW == 1) return 57;
      if (target.VersionHW == 2) return 50;
      return 190;
    default: return 190;
  }
}

}  // namespace tirlo::sim
