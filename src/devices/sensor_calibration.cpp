/*
 * Converts the sensor's calibration between float values, a block of 16.16 words and the block's
 * 20 bytes. Reading goes from bytes to block to values, and writing takes the same steps
 * backwards. An unset word becomes 1.0 as a value, so completeness has to be tested on the block,
 * before that difference is lost.
 */
#include "devices/sensor_calibration.h"

#include <algorithm>
#include <cmath>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace tirlo {

float CalibrationWordToValue(uint32_t word) {
  // 0x10000 is 1.0 in 16.16, so an unset gain leaves the signal unscaled; a word of 0x18000 gives
  // 1.5.
  if (word == kCalibrationWordUnset) word = 0x10000;
  return static_cast<float>(static_cast<double>(word) / 65536.0);
}

uint32_t CalibrationValueToWord(float value) {
  // A NaN is no value: it becomes the word of erased flash, which reads back
  // as 1.0 and keeps the sensor from counting as calibrated.
  if (std::isnan(value)) return kCalibrationWordUnset;
  // Scaled in double, which holds every 32-bit word exactly where a float would not; 1.5 becomes
  // 98304.
  double scaled = std::nearbyint(static_cast<double>(value) * 65536.0);
  // The word is unsigned: out-of-range values are clamped rather than wrapped.
  scaled = std::clamp(scaled, 0.0, 4294967295.0);
  return static_cast<uint32_t>(scaled);
}

TSensorCalibrationInfo CalibrationFromBlock(const TCalibrationInfoBlock& block) {
  TSensorCalibrationInfo info;
  for (size_t c = 0; c < 4; ++c) info.K[c] = CalibrationWordToValue(block.k[c]);
  info.DistanceK = CalibrationWordToValue(block.d);
  return info;
}

TCalibrationInfoBlock CalibrationToBlock(const TSensorCalibrationInfo& info) {
  TCalibrationInfoBlock block;
  for (size_t c = 0; c < 4; ++c) block.k[c] = CalibrationValueToWord(info.K[c]);
  block.d = CalibrationValueToWord(info.DistanceK);
  return block;
}

bool IsBlockComplete(const TCalibrationInfoBlock& block) {
  return std::none_of(block.k.begin(), block.k.end(),
                      [](uint32_t w) { return w == kCalibrationWordUnset; }) &&
         block.d != kCalibrationWordUnset;
}

std::array<uint8_t, sizeof(TCalibrationInfoBlock)> CalibrationBlockBytes(const TCalibrationInfoBlock& block) {
  std::array<uint8_t, sizeof(TCalibrationInfoBlock)> bytes{};
  TByteWriter writer(bytes);
  for (uint32_t k : block.k) writer.WriteLong(k);
  writer.WriteLong(block.d);
  return bytes;
}

TCalibrationInfoBlock CalibrationBlockFromBytes(std::span<const uint8_t> bytes) {
  TByteReader reader(bytes);
  std::array<uint32_t, 5> words;
  // Filled beforehand so that short input leaves the rest unset: 16 bytes give four gains and an
  // unset distance.
  words.fill(kCalibrationWordUnset);
  for (uint32_t& word : words) reader.ReadLong(word);
  TCalibrationInfoBlock block;
  std::copy_n(words.begin(), 4, block.k.begin());
  block.d = words[4];
  return block;
}

}  // namespace tirlo
