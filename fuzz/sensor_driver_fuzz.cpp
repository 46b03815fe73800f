// Arbitrary read blocks through the optical sensor's driver-stream intake
// (records of newer sensors and of firmware 10 on, bare bytes below), in
// frame and oscilloscope mode.
#include "sensor_fuzz_intake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tirlo::fuzz::FeedSensor(data, size, [](tirlo::TTirloSensorUsbDevice& sensor, std::span<const uint8_t> block) {
    sensor.DataReceived(block);
  });
  return 0;
}
