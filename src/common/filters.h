#pragma once
// Recursive Chebyshev filters, a moving average and segment geometry used by
// the measuring devices. Nothing allocates after Init.
#include <array>
#include <cstdint>
#include <vector>

namespace tirlo {

enum class TFilterPassType { LowPass, HighPass };

using TCoeffArray = std::array<double, 23>;

// Chebyshev design with up to 20 poles (cascaded two-pole sections, bilinear
// transform); Filter evaluates the first two-pole section only, which is what
// every filter of the system uses.
class TCheb2 {
 public:
  virtual ~TCheb2() = default;

  // Cut-off as a fraction of the sampling rate (0-0.5), ripple in percent
  // (0-29), an even number of poles (2-20). The history is not touched.
  void Init(double aCutOffFreq, TFilterPassType aPassType, double aPercentRipple, uint8_t nPoles);
  // A sample that is not a finite number (a NaN or infinite measurement) is
  // returned as it is and leaves the history alone; a history that overflows
  // restarts from the next sample.
  virtual double Filter(double a);
  // The next Filter call restarts the history from its input.
  void Reset() { fReset = true; }

  bool Ok() const { return fOk; }
  const TCoeffArray& A() const { return fA; }
  const TCoeffArray& B() const { return fB; }

 protected:
  // Starts the history at `a` when a reset is pending; true when it did.
  bool Restart(double a);
  double Step(double a);

  bool fOk = false;
  double fCutOffFreq = 0;
  TFilterPassType fPassType = TFilterPassType::LowPass;
  double fPercentRipple = 0;
  uint8_t fPoles = 0;
  TCoeffArray fA{};
  TCoeffArray fB{};
  double fPrev[2] = {};   // x[n-1], x[n-2]
  double fPrevF[2] = {};  // y[n-1], y[n-2]
  bool fReset = true;
};

// The Chebyshev filter for angles in radians: it follows the input across the
// +-pi seam by shifting its history by 2*pi. The output is not wrapped back.
class TAngleCheb2 : public TCheb2 {
 public:
  double Filter(double a) override;
};

// Mean of the last N - 1 values.
class TAverageFilter {
 public:
  void Init(int n);
  void Reset();
  double Filter(double a);

 private:
  std::vector<double> fValues;
  int fHead = 0;
  int fTail = 0;
};

// Direction of the segment (x0, y0)-(x1, y1), in [0, 2*pi).
double SegmentAngle(double x0, double y0, double x1, double y1);
// Direction of segment a minus direction of segment b, in (-pi, pi].
double RotationAngle(double ax0, double ay0, double ax1, double ay1, double bx0, double by0,
                     double bx1, double by1);
// The same with the direction of segment b given (a SegmentAngle result), for
// callers that turn many segments against one fixed reference.
double RotationAngle(double ax0, double ay0, double ax1, double ay1, double bAngle);

}  // namespace tirlo
