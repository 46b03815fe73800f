#pragma once
// The optical sensor's calibration: in engineering units, and as the 20-byte
// block the sensor keeps in flash (16.16 fixed point words, 0xFFFFFFFF for a
// word never written).
#include <array>
#include <cstdint>
#include <span>

namespace tirlo {

struct TSensorCalibrationInfo {
  std::array<float, 4> K{1.0f, 1.0f, 1.0f, 1.0f};  // channel gains
  float DistanceK = 1.0f;                           // 1.0: distance not calibrated
};

#pragma pack(push, 1)
struct TCalibrationInfoBlock {
  std::array<uint32_t, 4> k{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t d = 0xFFFFFFFF;
  friend bool operator==(const TCalibrationInfoBlock&, const TCalibrationInfoBlock&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TCalibrationInfoBlock) == 20);

inline constexpr uint32_t kCalibrationWordUnset = 0xFFFFFFFF;

// A block word in engineering units; an unset word counts as 1.0.
float CalibrationWordToValue(uint32_t word);
// An engineering value as a block word, rounded to nearest (ties to even) and
// clamped to 0..0xFFFFFFFF; a NaN gives the unset word 0xFFFFFFFF.
uint32_t CalibrationValueToWord(float value);

TSensorCalibrationInfo CalibrationFromBlock(const TCalibrationInfoBlock& block);
TCalibrationInfoBlock CalibrationToBlock(const TSensorCalibrationInfo& info);
// True when no word of the block is unset.
bool IsBlockComplete(const TCalibrationInfoBlock& block);

// The block's bytes as the sensor and the parameter file hold them: the four
// gains, then the distance, each word little-endian. The gains are the first
// kCalibrationGainsSize bytes.
inline constexpr size_t kCalibrationGainsSize = 16;
std::array<uint8_t, sizeof(TCalibrationInfoBlock)> CalibrationBlockBytes(const TCalibrationInfoBlock& block);
// Words past the end of the bytes stay unset.
TCalibrationInfoBlock CalibrationBlockFromBytes(std::span<const uint8_t> bytes);

}  // namespace tirlo
