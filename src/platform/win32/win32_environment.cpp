// The environment on Windows.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

namespace tirlo {
namespace {

// Gives an empty path when the system cannot name the folder. The string is allocated by the
// system and must be freed here; CoTaskMemFree ignores null, so the failure path needs no test.
std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// RtlGetVersion answers with the release the system really is;
// GetVersionEx answers with what the program's compatibility settings say.
TWinVer RunningRelease() {
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  // ntdll is mapped into every Windows process, so its handle is only looked up and there is no
  // reference to release.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto rtlGetVersion =
      ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOEXW v{};
  // The size tells the call that this is the extended structure, whose product type and suite mask
  // are read below.
  v.dwOSVersionInfoSize = sizeof v;
  if (!rtlGetVersion || rtlGetVersion(&v) != 0) return TWinVer::Unknown;
  SYSTEM_INFO system{};
  // Reports the real processor even to a 32-bit program on 64-bit Windows, where GetSystemInfo
  // would describe the emulated one.
  GetNativeSystemInfo(&system);
  TWinVersionInfo info;
  info.Major = v.dwMajorVersion;
  info.Minor = v.dwMinorVersion;
  info.ProductType = v.wProductType;
  info.SuiteMask = v.wSuiteMask;
  info.ServerR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  info.Is64Bit = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                 system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
  return ClassifyWinVer(info);
}

class TWin32Environment : public TEnvironment {
 public:
  std::filesystem::path LocalDataFolder() override { return KnownFolder(FOLDERID_LocalAppData); }
  std::filesystem::path ConfigFolder() override { return KnownFolder(FOLDERID_RoamingAppData); }
  // Milliseconds since the system started, wrapping to 0 after about 49.7 days.
  uint32_t TickCount() override { return GetTickCount(); }
  void DebugOutput(std::string_view text) override { OutputDebugStringW(WideFromNarrow(text).c_str()); }

  // The system does not change under a running program: asked once.
  TWinVer OsRelease() override {
    // The first call fills it, even when threads race; an Unknown result is kept too.
    static const TWinVer release = RunningRelease();
    return release;
  }
};

}  // namespace

std::unique_ptr<TEnvironment> CreateWin32Environment() { return std::make_unique<TWin32Environment>(); }

}  // namespace tirlo
