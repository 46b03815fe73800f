#pragma once
// Wireless sensor packets as a sensor sends them, and the target-data
// packets that carry them to the controller.
#include <cstdint>
#include <vector>

namespace tirlo::test {

// [flags][model][serial][content]: L counts every byte; with `inverted`
// bytes 1 to L - 1 are sent inverted.
std::vector<uint8_t> SensorPacket(uint8_t model, uint16_t serial, bool service, const std::vector<uint8_t>& content,
                                  bool inverted = false);
// A WQ-03 family data packet: counter, slow-channel byte, two positions,
// then the tail.
std::vector<uint8_t> WQ03Data(uint8_t model, uint16_t serial, uint8_t counter, uint8_t slow, int16_t x1, int16_t y1,
                              int16_t x2, int16_t y2, const std::vector<uint8_t>& tail = {});
// A 7-byte answer of the WQ-03 family.
std::vector<uint8_t> WQ03Answer(uint8_t model, uint16_t serial, uint8_t type, uint8_t symbol);
// [L][0x44][index][sensor packet].
std::vector<uint8_t> TargetData(uint8_t index, const std::vector<uint8_t>& sensorPacket);

}  // namespace tirlo::test
