// Which worker of `update --all` sees a device path: the paths of the start
// by their group, new paths only by the holder of the switch gate.
#include <gtest/gtest.h>

#include <thread>

#include "ui/cli/carrier_paths.h"

namespace tirlo::test {
namespace {

using namespace std::chrono_literals;

TEST(CarrierPaths, NewPathsGoToTheGateHolderOnly) {
  TCarrierPaths paths(60s);
  paths.Assign("\\\\?\\SIM#A", 0);
  paths.Assign("\\\\?\\sim#up-to-date", TCarrierPaths::kNobody);
  EXPECT_TRUE(paths.Shown(0, "\\\\?\\sim#a"));  // letter case does not matter
  EXPECT_FALSE(paths.Shown(1, "\\\\?\\sim#a"));
  EXPECT_FALSE(paths.Shown(0, "\\\\?\\sim#up-to-date"));
  EXPECT_FALSE(paths.Shown(0, "stub-1"));  // nobody holds the gate: shown to none

  ASSERT_TRUE(paths.TryTakeGate(1));
  EXPECT_FALSE(paths.TryTakeGate(0));
  EXPECT_FALSE(paths.Shown(0, "stub-2"));
  EXPECT_TRUE(paths.Shown(1, "stub-2"));
  paths.ReleaseGate(0);  // not its gate: nothing changes
  EXPECT_FALSE(paths.TryTakeGate(0));
  paths.ReleaseGate(1);
  // Once taken, a path stays its taker's.
  EXPECT_TRUE(paths.Shown(1, "stub-2"));
  EXPECT_TRUE(paths.TryTakeGate(0));
  EXPECT_FALSE(paths.Shown(0, "stub-2"));
  EXPECT_FALSE(paths.Shown(1, "stub-1"));
}

TEST(CarrierPaths, AGateNotGivenBackIsFreeAfterItsDeadline) {
  TCarrierPaths paths(0ms);
  ASSERT_TRUE(paths.TryTakeGate(0));
  std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(paths.Shown(0, "late-stub"));  // past the deadline: no longer the holder's
  EXPECT_TRUE(paths.TryTakeGate(1));
}

}  // namespace
}  // namespace tirlo::test
