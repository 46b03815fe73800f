#include "common/filters.h"

#include <cmath>
#include <numbers>

namespace tirlo {
namespace {

using std::numbers::pi;

struct TSection {
  double a0, a1, a2, b1, b2;
};

// One two-pole section of pole pair p.
TSection PolePair(int p, int np, double fc, TFilterPassType passType, double ripple) {
  double rp = -std::cos(pi / (2.0 * np) + (p - 1) * pi / np);
  double ip = std::sin(pi / (2.0 * np) + (p - 1) * pi / np);
  if (ripple != 0) {
    // Warp the circle to an ellipse.
    double es = std::sqrt(std::pow(100.0 / (100.0 - ripple), 2) - 1);
    double vx = (1.0 / np) * std::log(1 / es + std::sqrt(1 / (es * es) + 1));
    double kx = (1.0 / np) * std::log(1 / es + std::sqrt(1 / (es * es) - 1));
    kx = (std::exp(kx) + std::exp(-kx)) / 2;
    rp = rp * ((std::exp(vx) - std::exp(-vx)) / 2) / kx;
    ip = ip * ((std::exp(vx) + std::exp(-vx)) / 2) / kx;
  }
  // s-plane to z-plane.
  double t = 2 * std::tan(0.5);
  double w = 2 * pi * fc;
  double m = rp * rp + ip * ip;
  double d = 4 - 4 * rp * t + m * t * t;
  double x0 = t * t / d, x1 = 2 * t * t / d, x2 = t * t / d;
  double y1 = (8 - 2 * m * t * t) / d;
  double y2 = (-4 - 4 * rp * t - m * t * t) / d;
  // Low pass to low pass, or low pass to high pass.
  bool high = passType == TFilterPassType::HighPass;
  double k = high ? -std::cos(w / 2 + 0.5) / std::cos(w / 2 - 0.5) : std::sin(0.5 - w / 2) / std::sin(0.5 + w / 2);
  d = 1 + y1 * k - y2 * k * k;
  TSection s{};
  s.a0 = (x0 - x1 * k + x2 * k * k) / d;
  s.a1 = (-2 * x0 * k + x1 + x1 * k * k - 2 * x2 * k) / d;
  s.a2 = (x0 * k * k - x1 * k + x2) / d;
  s.b1 = (2 * k + y1 + y1 * k * k - 2 * y2 * k) / d;
  s.b2 = (-k * k - y1 * k + y2) / d;
  if (high) {
    s.a1 = -s.a1;
    s.b1 = -s.b1;
  }
  return s;
}

}  // namespace

void TCheb2::Init(double aCutOffFreq, TFilterPassType aPassType, double aPercentRipple, uint8_t nPoles) {
  fCutOffFreq = aCutOffFreq;
  fPassType = aPassType;
  fPercentRipple = aPercentRipple;
  fPoles = nPoles;
  fA.fill(0);
  fB.fill(0);
  fA[2] = 1;
  fB[2] = 1;
  for (int p = 1; p <= fPoles / 2; ++p) {
    TSection s = PolePair(p, fPoles, fCutOffFreq, fPassType, fPercentRipple);
    TCoeffArray ta = fA, tb = fB;
    for (int i = 2; i <= 22; ++i) {
      fA[i] = s.a0 * ta[i] + s.a1 * ta[i - 1] + s.a2 * ta[i - 2];
      fB[i] = tb[i] - s.b1 * tb[i - 1] - s.b2 * tb[i - 2];
    }
  }
  fB[2] = 0;
  for (int i = 0; i <= 20; ++i) {
    fA[i] = fA[i + 2];
    fB[i] = -fB[i + 2];
  }
  // Normalise the gain to 1 in the pass band.
  double sa = 0, sb = 0;
  for (int i = 0; i <= 20; ++i) {
    double sign = (fPassType == TFilterPassType::HighPass && i % 2 == 1) ? -1.0 : 1.0;
    sa += fA[i] * sign;
    sb += fB[i] * sign;
  }
  double gain = sa / (1 - sb);
  for (int i = 0; i <= 20; ++i) fA[i] /= gain;
  fOk = true;
}

bool TCheb2::Restart(double a) {
  if (!fReset) return false;
  // A sample that is no number cannot start a history; the restart waits.
  if (std::isfinite(a)) {
    fPrev[0] = fPrev[1] = fPrevF[0] = fPrevF[1] = a;
    fReset = false;
  }
  return true;
}

double TCheb2::Step(double a) {
  double y = fA[0] * a + fA[1] * fPrev[0] + fA[2] * fPrev[1] + fB[1] * fPrevF[0] + fB[2] * fPrevF[1];
  if (!std::isfinite(y)) [[unlikely]] {
    // A NaN or infinite sample stays out of the history. A finite one that
    // overflowed it would give infinities and NaNs for good: restart instead.
    if (!std::isfinite(a)) return a;
    fReset = true;
    return y;
  }
  fPrev[1] = fPrev[0];
  fPrev[0] = a;
  fPrevF[1] = fPrevF[0];
  fPrevF[0] = y;
  return y;
}

double TCheb2::Filter(double a) { return Restart(a) ? a : Step(a); }

double TAngleCheb2::Filter(double a) {
  if (Restart(a)) return a;
  double shift = 0;
  if (a > pi / 2 && fPrevF[0] < -pi / 2) {
    shift = 2 * pi;
  } else if (a < -pi / 2 && fPrevF[0] > pi / 2) {
    shift = -2 * pi;
  }
  // An infinite sample leaves the history where it is (a NaN never shifts).
  if (shift != 0 && std::isfinite(a)) {
    fPrev[0] += shift;
    fPrev[1] += shift;
    fPrevF[0] += shift;
    fPrevF[1] += shift;
  }
  return Step(a);
}

void TAverageFilter::Init(int n) {
  fValues.assign(static_cast<size_t>(n > 0 ? n : 0), 0.0);
  Reset();
}

void TAverageFilter::Reset() {
  fHead = 0;
  fTail = 0;
}

double TAverageFilter::Filter(double a) {
  int n = static_cast<int>(fValues.size());
  if (n < 2) return a;  // a window of N slots holds N - 1 values
  fValues[fTail] = a;
  fTail = (fTail + 1) % n;
  if (fTail == fHead) fHead = (fHead + 1) % n;
  double sum = 0;
  int count = 0;
  for (int i = fHead; i != fTail; i = (i + 1) % n) {
    sum += fValues[i];
    ++count;
  }
  return count == 0 ? a : sum / count;
}

double SegmentAngle(double x0, double y0, double x1, double y1) {
  double dx = x1 - x0, dy = y1 - y0;
  if (x1 == x0 && y1 == y0) return 0;
  if (x1 == x0) return y1 > y0 ? pi / 2 : 3 * pi / 2;
  double t = std::atan(dy / dx);
  if (dx > 0) return dy >= 0 ? t : t + 2 * pi;
  return t + pi;
}

double RotationAngle(double ax0, double ay0, double ax1, double ay1, double bx0, double by0,
                     double bx1, double by1) {
  return RotationAngle(ax0, ay0, ax1, ay1, SegmentAngle(bx0, by0, bx1, by1));
}

double RotationAngle(double ax0, double ay0, double ax1, double ay1, double bAngle) {
  double r = SegmentAngle(ax0, ay0, ax1, ay1) - bAngle;
  while (r > pi) r -= 2 * pi;
  while (r <= -pi) r += 2 * pi;
  return r;
}

}  // namespace tirlo
