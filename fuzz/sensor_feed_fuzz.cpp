// Sensor packets fed straight to a sensor object of each model, with and
// without a target to show command symbols on: any bytes, any length field
// (longer or shorter than the bytes given), inverted or not. The handlers
// check the points they are given.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "devices/tirlo_target_object.h"
#include "network/wireless_sensor_class.h"
#include "network/wq03_sensor.h"

namespace {

using namespace tirlo;

// A target that takes every symbol.
class TShowingTarget : public TTirloTargetObject {
 public:
  TShowingTarget() : TTirloTargetObject(nullptr, 1) {}
  bool SetSignal(double, double) override { return true; }
  bool SetFrequencies(int Freq1, int Freq2) override {
    if (Freq1 < 1000 || Freq2 > 3000 || Freq1 >= Freq2) std::abort();
    return true;
  }
  double Signal1() override { return 0; }
  double Signal2() override { return 0; }
};

constexpr uint8_t kModels[] = {0, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

// The first byte picks the model (bits 0-2), a target (bit 3), a static
// scale (bit 4) and stored points (bit 5); then packets of [length][bytes].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TShowingTarget target;
  if (size == 0) return 0;
  std::unique_ptr<TCustomWirelessSensor> sensor = SensorClassForModel(kModels[data[0] & 7])();
  if (data[0] & 0x10) sensor->SetStaticTarget(10, (data[0] & 8) ? &target : nullptr);
  else sensor->SetDynamicTarget((data[0] & 8) ? &target : nullptr);
  sensor->SetStorePoints(data[0] & 0x20);
  if (!(data[0] & 0x20))
    sensor->SetOnNewPoint([](TCustomWirelessSensor&, const TQueuedPoint_V1* p) {
      if (p->micidx > 255 || p->OffScaleBits > 255) std::abort();
    });
  sensor->SetOnLowSignal([](TCustomWirelessSensor&, const TTirloWQLowSignal* amp) {
    if (!amp) std::abort();
  });
  if (auto* wq03 = dynamic_cast<TWQ03Sensor*>(sensor.get())) {
    if (data[0] & 0x40) wq03->SetSerialNumber(static_cast<uint16_t>(size));
    if (data[0] & 0x80) wq03->StoreCalibrationScale(static_cast<uint32_t>(size) * 977);
  }
  std::vector<uint8_t> packet;
  for (size_t pos = 1; pos < size;) {
    size_t n = std::min<size_t>(data[pos], size - pos - 1);
    packet.assign(data + pos + 1, data + pos + 1 + n);
    pos += n + 1;
    sensor->Feed(packet);
  }
  sensor->GetPoints();
  return 0;
}
