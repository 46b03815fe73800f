/*
 * Checks that nested platform scopes switch Devices() to the system each one borrows and give back
 * the previous one at their end, down to a default that stays the same object.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tirlo {
namespace {

TEST(PlatformTest, ScopesInstallAndRestoreBorrowedImplementations) {
  auto none = CreateNoDeviceSystem();
  auto other = CreateNoDeviceSystem();
  TDeviceSystem* before = nullptr;
  {
    TPlatformScope outer(none.get());
    EXPECT_EQ(&Devices(), none.get());
    {
      TPlatformScope inner(other.get());
      EXPECT_EQ(&Devices(), other.get());
    }
    EXPECT_EQ(&Devices(), none.get());
  }
  before = &Devices();
  EXPECT_NE(before, none.get());
  EXPECT_EQ(&Devices(), before) << "the default is made once";
}

}  // namespace
}  // namespace tirlo
