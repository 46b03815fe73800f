// The Windows environment, resources, random source and ini files, each
// against what the system itself answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/embedded_resource.h"
#include "platform/platform.h"
#include "platform/profile_file.h"
#include "platform/secure_random.h"
#include "platform/win32/win32_platform.h"

namespace tirlo {
namespace {

// An unset variable gives an empty path, which callers take as a sign to leave out the comparison;
// building a path from a null pointer would be undefined.
std::filesystem::path Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

TEST(Win32EnvironmentTest, FoldersAreTheUsersShellFolders) {
  auto env = CreateSystemEnvironment();
  auto local = env->LocalDataFolder();
  EXPECT_TRUE(local.is_absolute()) << local;
  EXPECT_TRUE(std::filesystem::is_directory(local)) << local;
  // The variable is only a cross-check: a process may be started without it, and then the checks
  // for an absolute, existing folder remain.
  if (auto expected = Variable("LOCALAPPDATA"); !expected.empty()) {
    EXPECT_EQ(local, expected);
  }
  auto config = env->ConfigFolder();
  EXPECT_TRUE(config.is_absolute()) << config;
  if (auto expected = Variable("APPDATA"); !expected.empty()) {
    EXPECT_EQ(config, expected);
  }
}

TEST(Win32EnvironmentTest, TickCountIsTheSystemsMilliseconds) {
  auto env = CreateSystemEnvironment();
  uint32_t before = env->TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint32_t after = env->TickCount();
  // The unsigned difference stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x00000022
  // it gives 0x32, which is 50. The lower bound is under the 50 ms slept because the system's tick
  // count moves in steps of roughly 10 to 16 ms; the upper one leaves room for a busy machine.
  EXPECT_GE(after - before, 40u);
  EXPECT_LE(after - before, 2000u);
  // The system's count is read last, so the difference is small and not negative, and shows that
  // both use the same starting point.
  EXPECT_LE(GetTickCount() - after, 1000u);
  env->DebugOutput("tirlo: debug output line");
}

// RtlGetVersion, as the test reads it itself, classified.
TEST(Win32EnvironmentTest, ReleaseIsWhatTheSystemReallyReports) {
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  // RtlGetVersion is looked up at run time in ntdll.dll, which is loaded in every Windows process.
  // Unlike GetVersionEx, its answer does not depend on the Windows versions the program's manifest
  // declares.
  auto rtlGetVersion = reinterpret_cast<TRtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(rtlGetVersion, nullptr);
  OSVERSIONINFOEXW v{};
  // Must be set before the call: the size tells the function that it got the extended record, the
  // one with product type and suite mask.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(rtlGetVersion(&v), 0);
  TWinVersionInfo info;
  info.Major = v.dwMajorVersion;
  info.Minor = v.dwMinorVersion;
  info.ProductType = v.wProductType;
  info.SuiteMask = v.wSuiteMask;
  // Server R2 is not part of the version record and has to be asked for separately.
  info.ServerR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  info.Is64Bit = true;  // the test program is a 64-bit program
  TWinVer release = CreateSystemEnvironment()->OsRelease();
  std::cout << "system reports " << v.dwMajorVersion << "." << v.dwMinorVersion << "." << v.dwBuildNumber
            << " type " << int(v.wProductType) << ": " << WinVerName(release) << "\n";
  EXPECT_EQ(release, ClassifyWinVer(info));
  EXPECT_NE(release, TWinVer::Unknown);
  // The limit is version 6.2: 6.1 gives false, 6.2 and 10.0 give true.
  EXPECT_EQ(IsWindows8OrLater(release), v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 2))
      << "the USB 3.0 rule follows the real release";
}

TEST(Win32ResourceTest, RcDataResourcesAreFoundByName) {
  auto bytes = FindEmbeddedResource("TIRLOTESTDATA");
  ASSERT_TRUE(bytes.has_value());
  std::string text(bytes->begin(), bytes->end());
  // Compared in full, line end included, so a wrong size or start would show.
  EXPECT_EQ(text, "FWCOLLECTION stand-in for the resource lookup\n");
  // An unknown name gives an empty optional and does not throw.
  EXPECT_FALSE(FindEmbeddedResource("TIRLONOSUCHDATA").has_value());
}

const unsigned char kRegistered[] = {1, 2, 3};
// Constructed during static initialisation, before the tests run, so the lookup below needs no
// set-up. The size is given explicitly because the array is plain bytes without a terminator.
const TEmbeddedResourceRegistration kRegistration("TIRLOREGISTERED", kRegistered, sizeof kRegistered);

TEST(Win32ResourceTest, ResourcesRegisteredInCodeAreFoundToo) {
  auto bytes = FindEmbeddedResource("TIRLOREGISTERED");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 3u);
}

TEST(Win32RandomTest, DrawsDiffer) {
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(SecureRandomBytes(a));
  ASSERT_TRUE(SecureRandomBytes(b));
  // Two honest draws of 32 bytes agree with a chance of 1 in 2^256, so equality means that the
  // buffers were not filled with random data.
  EXPECT_NE(a, b);
  // Asking for no bytes counts as success.
  EXPECT_TRUE(SecureRandomBytes(std::span<uint8_t>()));
}

class Win32ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder for each process, so parallel runs do not remove each other's files.
    fDir = std::filesystem::temp_directory_path() / ("tirlo_ini_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(fDir);
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }
  std::filesystem::path fDir;
};

// The files are the system service's own: either side reads what the
// other wrote, long values included.
TEST_F(Win32ProfileFileTest, SharesItsFilesWithTheSystemService) {
  // A full path matters here: the system's profile functions look for a bare file name in the
  // Windows folder.
  auto file = fDir / "0000-0001.ini";
  std::string longValue(1000, 'A');
  ASSERT_TRUE(WriteProfileString(file, "Device", "Calibration", longValue));
  wchar_t value[2048];
  // The default is empty, so a missing key would show as length 0. The buffer of 2048 holds the
  // 1000 characters and the terminator, so a shorter result cannot come from cutting off here.
  GetPrivateProfileStringW(L"Device", L"Calibration", L"", value, 2048, file.c_str());
  EXPECT_EQ(std::wstring(value).size(), 1000u);
  WritePrivateProfileStringW(L"Device", L"UpdateStep", L"5", file.c_str());
  // The default differs from the value written, so falling back to it would be noticed.
  EXPECT_EQ(ReadProfileString(file, "Device", "UpdateStep", "0"), "5");
  EXPECT_EQ(ReadProfileString(file, "Device", "Calibration", ""), longValue);
  ASSERT_TRUE(WriteProfileString(file, "Device", "UpdateStep", "6"));
  EXPECT_EQ(ReadProfileString(file, "Device", "UpdateStep", "0"), "6");
  // Replacing one key must leave its neighbour in the same section as it was.
  EXPECT_EQ(ReadProfileString(file, "Device", "Calibration", ""), longValue);
}

}  // namespace
}  // namespace tirlo
