// Arbitrary WinUSB bulk blocks through the optical sensor's intake, in frame
// and oscilloscope mode.
#include "sensor_fuzz_intake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tirlo::fuzz::FeedSensor(data, size, [](tirlo::TTirloSensorUsbDevice& sensor, std::span<const uint8_t> block) {
    sensor.DoData(block.data(), static_cast<uint32_t>(block.size()));
  });
  return 0;
}
