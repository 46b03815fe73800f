// The Linux parts of the platform: the libusb system without its devices
// and the environment's folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

const TGUID kClass = GuidFromText("{11111111-2222-3333-4444-555555555555}");

TEST(PlatformTest, NativeSystemWithoutMatchingDevicesFindsNothing) {
  // The case relies on no attached device having these vendor and product ids.
  const TUsbClassMapping table[] = {{0xFFFE, 0xFFFE, kClass}};
  auto native = CreateNativeDeviceSystem(table);
  // Starts as nonzero, so the 0 below shows that the call wrote it.
  uint32_t error = 1;
  auto list = native->GetClassDevices(kClass, error);
  // Finding no device is a success with an empty list, not a null one; the first index already
  // reports the end.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(error, 0u);
  std::string path;
  EXPECT_EQ(list->InterfacePath(0, path), kErrorNoMoreItems);
  EXPECT_EQ(native->OpenDeviceFile("\\\\?\\usb#vid_fffe&pid_fffe#1.1#x", true, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
  auto window = Messages().CreateWindow([](uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
  // Declared after the window it notifies, so it is destroyed first.
  auto watch = native->RegisterDeviceNotification(*window, kClass, error);
  EXPECT_NE(watch, nullptr);
}

// Sets or clears an environment variable for the scope's life.
class TVariableScope {
 public:
  TVariableScope(const char* name, const char* value) : fName(name) {
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv(name)) fOld = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TVariableScope() {
    if (fOld) {
      ::setenv(fName, fOld->c_str(), 1);
    } else {
      ::unsetenv(fName);
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  TVariableScope(const TVariableScope&) = delete;
  TVariableScope& operator=(const TVariableScope&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the scope; the callers pass literals.
  const char* fName;
  // Empty means the variable was not set, which is different from set to an empty text.
  std::optional<std::string> fOld;
};

TEST(PlatformTest, SystemEnvironmentFindsTheDataFolderFromTheUsualVariables) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;  // empty: no usable folder
  };
  // XDG_DATA_HOME wins if it is an absolute path, otherwise HOME with .local/share added, if that
  // is absolute. An empty value counts as unset.
  const Case cases[] = {
      {"/tmp/xdg-data", "/home/u", "/tmp/xdg-data"},
      {"/tmp/no/such/xdg-data", nullptr, "/tmp/no/such/xdg-data"},  // need not exist
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/data", "/home/u", "/home/u/.local/share"},  // relative: ignored
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"relative/data", "relative-home", ""},
      {nullptr, "relative-home", ""},
  };
  // Made once, before the variables change, so each call must read them afresh.
  auto env = CreateSystemEnvironment();
  for (const Case& c : cases) {
    TVariableScope xdg("XDG_DATA_HOME", c.xdg);
    TVariableScope home("HOME", c.home);
    EXPECT_EQ(env->LocalDataFolder(), std::filesystem::path(c.folder))
        << "XDG_DATA_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
  EXPECT_EQ(env->OsRelease(), TWinVer::Unknown);
}

}  // namespace
}  // namespace tirlo
