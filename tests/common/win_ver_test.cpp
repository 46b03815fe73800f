/*
 * Checks how the numbers reported by Windows are mapped to a TWinVer, and that the result works
 * with IsWindows8OrLater.
 */
#include "common/win_ver.h"

#include <gtest/gtest.h>

namespace tirlo {
namespace {

TEST(WinVerTest, ClassifiesWhatTheSystemReports) {
  struct Case {
    TWinVersionInfo info;
    TWinVer expected;
  };
  // The first three values are major, minor and product type, where 1 is a workstation and 2 and 3
  // are servers. Version 5.2 is the one that needs the remaining fields, to tell XP64, WinHS and
  // 2003 R2 from plain 2003. Major 10 lands on the 6.3 names, but 5.3 and 4.0 stay Unknown.
  const Case cases[] = {
      {{5, 0, 1}, TWinVer::Win2000},
      {{5, 1, 1}, TWinVer::WinXP},
      {{5, 2, 1, 0, false, true}, TWinVer::WinXP64},
      {{5, 2, 3}, TWinVer::WS2003},
      {{5, 2, 3, 0x8000}, TWinVer::WinHS},
      {{5, 2, 3, 0, true}, TWinVer::WS2003R2},
      {{6, 0, 1}, TWinVer::VISTA},
      {{6, 0, 3}, TWinVer::WS2008},
      {{6, 1, 2}, TWinVer::WS2008R2},  // a domain controller is a server
      {{6, 1, 1}, TWinVer::WIN7},
      {{6, 2, 3}, TWinVer::WS2012},
      {{6, 2, 1}, TWinVer::WIN8},
      {{6, 3, 3}, TWinVer::WS2012R2},
      {{6, 3, 1}, TWinVer::WIN81},
      {{10, 0, 1}, TWinVer::WIN81},  // later releases fall under the USB 3.0 rule
      {{10, 0, 3}, TWinVer::WS2012R2},
      {{4, 0, 1}, TWinVer::Unknown},
      {{5, 3, 1}, TWinVer::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyWinVer(c.info), c.expected)
        << c.info.Major << "." << c.info.Minor << " type " << int(c.info.ProductType);
  }
  EXPECT_FALSE(IsWindows8OrLater(ClassifyWinVer({6, 1, 1})));
  EXPECT_TRUE(IsWindows8OrLater(ClassifyWinVer({10, 0, 1})));
}

}  // namespace
}  // namespace tirlo
