/*
 * Builds sensor packets byte by byte and wraps them as target data. Words go in low byte first,
 * and the data and answer builders both end in SensorPacket, which alone sets length and flags.
 */
#include "network/support/sensor_packets.h"

#include <cstddef>

namespace tirlo::test {
namespace {

void PutWord(std::vector<uint8_t>& v, uint16_t w) {
  v.push_back(static_cast<uint8_t>(w));
  v.push_back(static_cast<uint8_t>(w >> 8));
}

}  // namespace

std::vector<uint8_t> SensorPacket(uint8_t model, uint16_t serial, bool service, const std::vector<uint8_t>& content,
                                  bool inverted) {
  std::vector<uint8_t> p = {0, model};
  PutWord(p, serial);
  p.insert(p.end(), content.begin(), content.end());
  // The length has 5 bits, which leaves room for 27 content bytes after the 4 leading ones. A
  // service packet of 7 bytes gets 0x27. This byte itself is not inverted, so the receiver can
  // read the flag.
  p[0] = static_cast<uint8_t>((p.size() & 0x1F) | (service ? 0x20 : 0) | (inverted ? 0x40 : 0));
  if (inverted)
    for (size_t i = 1; i < p.size(); ++i) p[i] = static_cast<uint8_t>(~p[i]);
  return p;
}

std::vector<uint8_t> WQ03Data(uint8_t model, uint16_t serial, uint8_t counter, uint8_t slow, int16_t x1, int16_t y1,
                              int16_t x2, int16_t y2, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> content = {counter, slow};
  for (int16_t v : {x1, y1, x2, y2}) PutWord(content, static_cast<uint16_t>(v));
  content.insert(content.end(), tail.begin(), tail.end());
  return SensorPacket(model, serial, false, content);
}

std::vector<uint8_t> WQ03Answer(uint8_t model, uint16_t serial, uint8_t type, uint8_t symbol) {
  return SensorPacket(model, serial, true, {type, symbol, 0});
}

std::vector<uint8_t> TargetData(uint8_t index, const std::vector<uint8_t>& sensorPacket) {
  // The 3 covers the length, id and index bytes.
  std::vector<uint8_t> p = {static_cast<uint8_t>(3 + sensorPacket.size()), 0x44, index};
  p.insert(p.end(), sensorPacket.begin(), sensorPacket.end());
  return p;
}

}  // namespace tirlo::test
