// Installs the test bus into the Wine prefix, or removes it, the way the
// system installs a root-enumerated device: a root device with the bus's
// hardware id, registered, then its driver installed from the INF.
//   tirlo-winbus-install install PATH\tirlo_winbus.inf
//   tirlo-winbus-install remove
#include <windows.h>
// After windows.h:
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kInstanceId[] = L"ROOT\\TIRLO_WINBUS\\0000";
constexpr wchar_t kHardwareId[] = L"tirlo_winbus\0";  // a list: two NULs
constexpr wchar_t kService[] = L"tirlo_winbus";
const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

int Fail(const char* step) {
  std::fprintf(stderr, "tirlo-winbus-install: %s failed, error %lu\n", step, GetLastError());
  return 1;
}

int Install(const wchar_t* inf) {
  wchar_t full[MAX_PATH];
  if (!GetFullPathNameW(inf, MAX_PATH, full, nullptr)) return Fail("GetFullPathName");
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kSystemClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool ok = SetupDiCreateDeviceInfoW(set, kInstanceId, &kSystemClass, nullptr, nullptr, 0, &device);
  // A device left by an earlier install is fine: its driver is updated.
  if (ok) {
    ok = SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(kHardwareId),
                                           sizeof kHardwareId) &&
         SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device);
    if (!ok) return Fail("registering the root device");
  } else if (GetLastError() != ERROR_DEVINST_ALREADY_EXISTS) {
    return Fail("SetupDiCreateDeviceInfo");
  }
  SetupDiDestroyDeviceInfoList(set);
  BOOL reboot = FALSE;
  if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, L"tirlo_winbus", full, INSTALLFLAG_FORCE, &reboot))
    return Fail("UpdateDriverForPlugAndPlayDevices");
  return 0;
}

int StopService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return Fail("OpenSCManager");
  SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_ALL_ACCESS);
  if (service) {
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return 0;
}

int Remove() {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (SetupDiOpenDeviceInfoW(set, kInstanceId, nullptr, 0, &device) &&
      !SetupDiCallClassInstaller(DIF_REMOVE, set, &device))
    return Fail("DIF_REMOVE");
  SetupDiDestroyDeviceInfoList(set);
  return StopService();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"install") == 0) return Install(argv[2]);
  if (argc == 2 && std::wcscmp(argv[1], L"remove") == 0) return Remove();
  std::fprintf(stderr, "usage: tirlo-winbus-install install PATH.inf | remove\n");
  return 2;
}
