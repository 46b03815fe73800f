#include "devices/phase_correction.h"

#include <cmath>
#include <numbers>

namespace tirlo {

namespace {

constexpr int kSamples = 400;
constexpr int kHalf = 200;

}  // namespace

TPhaseCorrection::TPhaseCorrection(int32_t AFreq) : fFrequency(AFreq) {
  const double pi = std::numbers::pi;
  // Reference tables of the demodulator, as the sensor firmware holds them.
  std::array<int32_t, kHalf> c{}, s{};
  for (int i = 0; i < kHalf; ++i) {
    c[i] = static_cast<int32_t>(std::nearbyint(511.0 * std::cos(2 * pi * AFreq * i / kSamples)));
    s[i] = static_cast<int32_t>(std::nearbyint(511.0 * std::sin(2 * pi * AFreq * i / kSamples)));
  }
  // The test signal's samples; the same for every phase below, so computed
  // once (the table is built for each sensor object).
  std::array<double, kSamples> signal{};
  for (int n = 0; n < kSamples; ++n) signal[n] = 512.0 * std::sin(2 * pi * AFreq * n / kSamples);
  // Demodulate a test signal shifted by each table phase; the factor undoes
  // the amplitude error seen at that phase.
  for (int k = 0; k < kTableSize; ++k) {
    float sc = 0, ss = 0;
    for (int n = 0; n < kSamples; ++n) {
      double v = std::nearbyint(signal[n] + 2 * pi * k / kTableSize);
      auto w = static_cast<uint16_t>(static_cast<int32_t>(v) + 2048);
      sc += static_cast<float>(c[n % kHalf] * static_cast<int32_t>(w));
      ss += static_cast<float>(s[n % kHalf] * static_cast<int32_t>(w));
    }
    sc = sc / 200.0f / 512.0f;
    ss = ss / 200.0f / 512.0f;
    fTable[k] = 512.0f / std::sqrt(sc * sc + ss * ss);
  }
}

float TPhaseCorrection::get_K(double angle) const {
  auto index = static_cast<int64_t>(std::nearbyint(angle * 2 * kTableSize / std::numbers::pi));
  index %= kTableSize;
  if (index < 0) index += kTableSize;
  return fTable[static_cast<size_t>(index)];
}

}  // namespace tirlo
