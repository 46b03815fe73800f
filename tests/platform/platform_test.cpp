#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win_error.h"

namespace tirlo {
namespace {

const TGUID kClass = GuidFromText("{11111111-2222-3333-4444-555555555555}");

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

TEST(PlatformTest, NativeSystemWithoutMatchingDevicesFindsNothing) {
  const TUsbClassMapping table[] = {{0xFFFE, 0xFFFE, kClass}};
  auto native = CreateNativeDeviceSystem(table);
  uint32_t error = 1;
  auto list = native->GetClassDevices(kClass, error);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(error, 0u);
  std::string path;
  EXPECT_EQ(list->InterfacePath(0, path), kErrorNoMoreItems);
  EXPECT_EQ(native->OpenDeviceFile("\\\\?\\usb#vid_fffe&pid_fffe#1.1#x", true, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
  auto window = Messages().CreateWindow([](uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
  auto watch = native->RegisterDeviceNotification(*window, kClass, error);
  EXPECT_NE(watch, nullptr);
}

TEST(PlatformTest, SystemEnvironmentFindsTheDataFolderFromTheUsualVariables) {
  auto env = CreateSystemEnvironment();
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string original = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(env->LocalDataFolder(), std::filesystem::path("/tmp/xdg-data"));
  ::unsetenv("XDG_DATA_HOME");
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(env->LocalDataFolder(), std::filesystem::path(home) / ".local" / "share");
  }
  EXPECT_EQ(env->OsRelease(), TWinVer::Unknown);
  if (saved) ::setenv("XDG_DATA_HOME", original.c_str(), 1);
}

}  // namespace
}  // namespace tirlo
