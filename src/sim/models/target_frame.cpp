#include "sim/models/target_frame.h"

#include "sim/models/image_loader.h"

namespace tirlo::sim {

TFrameState FrameState(uint16_t productId, uint16_t versionFW) {
  TFrameState f;
  f.ProductId = productId;
  f.VersionFW = versionFW;
  f.Mode = f.StartMode();
  // No byte 0x00 or 0xFF, so the serial number is a well-formed one.
  f.SerialNum.b = {0x54, 0x46, static_cast<uint8_t>(productId % 250 + 1), 0x02, 0x31, 0x32, 0x33, 0x35};
  f.DeviceKey.SetQ(0x2233445566778899ull);
  f.Flash.assign(kFlashAreaSize, 0xFF);
  return f;
}

}  // namespace tirlo::sim
