/*
 * Checks the signal filters, the plane geometry helpers and the ordering of Windows versions. The
 * filters carry history from sample to sample, so most cases feed a sequence and look at how the
 * first sample, a reset or a bad value affects what follows. The angle filter takes the same
 * settings as the plain one but treats its input as circular.
 */
#include "common/filters.h"
#include "common/win_ver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace tirlo {
namespace {

using std::numbers::pi;

TEST(Cheb2Test, LowPassCoefficients) {
  TCheb2 f;
  // The feedback terms are added, so the gain for a constant is (0.018688 + 0.037376 + 0.018688) /
  // (1 - 1.593937 + 0.668690), which is 1 to within rounding.
  f.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  EXPECT_NEAR(f.A()[0], 0.018688, 1e-6);
  EXPECT_NEAR(f.A()[1], 0.037376, 1e-6);
  EXPECT_NEAR(f.A()[2], 0.018688, 1e-6);
  EXPECT_NEAR(f.B()[1], 1.593937, 1e-6);
  EXPECT_NEAR(f.B()[2], -0.668690, 1e-6);
}

TEST(Cheb2Test, ConstantPassesAtUnitGainAndResetRestarts) {
  TCheb2 f;
  f.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  for (int i = 0; i < 50; ++i) EXPECT_NEAR(f.Filter(5), 5, 1e-9);
  f.Filter(100);
  f.Reset();
  // The first sample after a reset comes back unchanged, with no trace of the 100 before it.
  EXPECT_EQ(f.Filter(7), 7);
}

TEST(Cheb2Test, HighPassRemovesAConstant) {
  TCheb2 f;
  f.Init(0.05, TFilterPassType::HighPass, 0.5, 2);
  // Starts the history at 0, so the 3s that follow are a step whose effect has to die away.
  f.Filter(0);
  double y = 1;
  for (int i = 0; i < 500; ++i) y = f.Filter(3);
  EXPECT_NEAR(y, 0, 1e-6);
}

TEST(Cheb2Test, MorePolesStillGiveAStableFirstSection) {
  TCheb2 f;
  f.Init(0.1, TFilterPassType::LowPass, 0.5, 20);
  EXPECT_TRUE(f.Ok());
  double y = 0;
  for (int i = 0; i < 200; ++i) y = f.Filter(1);
  EXPECT_TRUE(std::isfinite(y));
}

TEST(AngleCheb2Test, FollowsAcrossTheSeam) {
  TAngleCheb2 f;
  f.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  EXPECT_EQ(f.Filter(3.1), 3.1);
  double y = f.Filter(-3.1);
  // From 3.1 to -3.1 the short way is 2*pi - 6.2, about 0.083, across the seam. The history moves
  // to 3.1 - 2*pi = -3.183 and the output goes 0.0187 of the way, to about -3.182. The result may
  // therefore lie outside -pi..pi.
  EXPECT_NEAR(y, -3.18, 0.01);
}

// A sample that is no number (a NaN or infinite amplitude upstream) must not
// poison the history: the samples after it are filtered as if it never came.
TEST(Cheb2Test, NonFiniteSamplesLeaveTheHistoryAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {nan, inf, -inf}) {
    TCheb2 plain, fed;
    TAngleCheb2 angle, angleFed;
    // plain and angle never see the bad value and serve as the reference for fed and angleFed.
    for (TCheb2* f : {static_cast<TCheb2*>(&plain), static_cast<TCheb2*>(&fed), static_cast<TCheb2*>(&angle),
                      static_cast<TCheb2*>(&angleFed)})
      f->Init(0.05, TFilterPassType::LowPass, 0.5, 2);
    // Even as the first sample, before any history exists.
    EXPECT_FALSE(std::isfinite(fed.Filter(bad))) << bad;
    EXPECT_FALSE(std::isfinite(angleFed.Filter(bad))) << bad;
    for (int i = 0; i < 20; ++i) {
      double x = 0.1 * i;
      if (i == 5 || i == 6) {
        EXPECT_FALSE(std::isfinite(fed.Filter(bad))) << bad;
        EXPECT_FALSE(std::isfinite(angleFed.Filter(bad))) << bad;
      }
      // Exact equality is meant: a skipped sample must leave the very same state, not a similar
      // one.
      EXPECT_EQ(fed.Filter(x), plain.Filter(x)) << bad << " at " << i;
      EXPECT_EQ(angleFed.Filter(x), angle.Filter(x)) << bad << " at " << i;
    }
  }
}

// A history that overflowed restarts from the next sample.
TEST(Cheb2Test, OverflowedHistoryRestarts) {
  TCheb2 f;
  f.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  f.Filter(1.7e308);
  // The first sample fills the history with 1.7e308. Multiplied by the feedback coefficient
  // 1.593937 it passes the largest double, about 1.8e308.
  EXPECT_FALSE(std::isfinite(f.Filter(1.7e308)));
  EXPECT_EQ(f.Filter(4), 4);
  EXPECT_NEAR(f.Filter(4), 4, 1e-9);
}

TEST(AverageFilterTest, WindowHoldsNMinusOneValues) {
  TAverageFilter f;
  // Init(3) averages the last two values: 2 and 3 give 2.5, then 3 and 4 give 3.5. Until two have
  // arrived it averages what there is.
  f.Init(3);
  EXPECT_EQ(f.Filter(1), 1);
  EXPECT_EQ(f.Filter(2), 1.5);
  EXPECT_EQ(f.Filter(3), 2.5);
  EXPECT_EQ(f.Filter(4), 3.5);
  f.Reset();
  EXPECT_EQ(f.Filter(10), 10);
  TAverageFilter empty;
  EXPECT_EQ(empty.Filter(4), 4);
}

TEST(GeometryTest, SegmentAngle) {
  struct Case {
    double x1, y1, expected;
  } cases[] = {{0, 0, 0}, {0, 1, pi / 2}, {0, -1, 3 * pi / 2}, {-1, 0, pi},
               {1, -1, 7 * pi / 4}, {1, 1, pi / 4}, {-1, -1, 5 * pi / 4}};
  for (const auto& c : cases) EXPECT_NEAR(SegmentAngle(0, 0, c.x1, c.y1), c.expected, 1e-12) << c.x1 << "," << c.y1;
}

TEST(GeometryTest, RotationAngleStaysInHalfOpenRange) {
  double turn = 350 * pi / 180;
  double r = RotationAngle(0, 0, std::cos(turn), std::sin(turn), 0, 0, 1, 0);
  // A turn of 350 degrees is reported as the shorter -10. An exact half turn, in the next check,
  // comes out as +pi and not -pi.
  EXPECT_NEAR(r, -10 * pi / 180, 1e-9);
  EXPECT_NEAR(RotationAngle(0, 0, -1, 0, 0, 0, 1, 0), pi, 1e-12);
}

TEST(WinVerTest, Windows8OrLaterFollowsTheOrder) {
  EXPECT_FALSE(IsWindows8OrLater(TWinVer::WIN7));
  // The server release counts as earlier than WIN8, while WS2012R2 counts as later.
  EXPECT_FALSE(IsWindows8OrLater(TWinVer::WS2012));
  EXPECT_FALSE(IsWindows8OrLater(TWinVer::Unknown));
  EXPECT_TRUE(IsWindows8OrLater(TWinVer::WIN8));
  EXPECT_TRUE(IsWindows8OrLater(TWinVer::WS2012R2));
  EXPECT_TRUE(IsWindows8OrLater(TWinVer::WIN81));
}

}  // namespace
}  // namespace tirlo
