#pragma once
// Amplitude correction of the older optical sensors: their demodulated
// amplitude depends slightly on the signal's phase; the table holds the factor
// that brings an amplitude measured at a given phase back to its true value.
#include <array>
#include <cstdint>

namespace tirlo {

class TPhaseCorrection {
 public:
  static constexpr int kTableSize = 1000;

  // Builds the table for the modulation frequency number AFreq (24 or 28).
  explicit TPhaseCorrection(int32_t AFreq);

  // The factor for a phase in radians (0 to 2*pi).
  float get_K(double angle) const;

  int32_t Frequency() const { return fFrequency; }
  const std::array<float, kTableSize>& Table() const { return fTable; }

 private:
  std::array<float, kTableSize> fTable{};
  int32_t fFrequency;
};

}  // namespace tirlo
