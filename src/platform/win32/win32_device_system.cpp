// Device interfaces through the setup API, their arrivals and removals
// through device notifications, device paths opened as overlapped files.
#include <windows.h>
// After windows.h:
#include <dbt.h>
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "platform/win32/win32_device_file.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

// The size check stops the build if the two types come to differ in size; the fields are still
// copied one by one.
GUID SystemGuid(const TGUID& guid) {
  static_assert(sizeof(GUID) == sizeof(TGUID));
  GUID g{guid.Data1, guid.Data2, guid.Data3, {}};
  std::memcpy(g.Data4, guid.Data4.data(), sizeof g.Data4);
  return g;
}

TGUID SeamGuid(const GUID& guid) {
  TGUID g;
  g.Data1 = guid.Data1;
  g.Data2 = guid.Data2;
  g.Data3 = guid.Data3;
  std::memcpy(g.Data4.data(), guid.Data4, sizeof guid.Data4);
  return g;
}

// For use right after a failed call. A last error of 0 would read as success to the caller, so the
// fallback takes its place.
uint32_t LastErrorOr(uint32_t fallback) {
  DWORD error = GetLastError();
  return error ? error : fallback;
}

// Owns the device information set and frees it at the end. It keeps its own copy of the class
// GUID, because each enumeration call needs it again. Callers count the index up from 0 until
// InterfacePath returns an error, which past the last interface is the system's "no more items".
class TSetupDiInterfaceList : public TDeviceInterfaceList {
 public:
  TSetupDiInterfaceList(HDEVINFO info, const GUID& guid) : fInfo(info), fGuid(guid) {}
  ~TSetupDiInterfaceList() override { SetupDiDestroyDeviceInfoList(fInfo); }

  // The detail's size is asked first; only "buffer too small" goes on to read it.
  uint32_t InterfacePath(uint32_t index, std::string& path) const override {
    SP_DEVICE_INTERFACE_DATA data{};
    // The setup API rejects a record whose cbSize is not filled in.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(fInfo, nullptr, &fGuid, index, &data)) return LastErrorOr(kErrorNoMoreItems);
    DWORD size = 0;
    // Meant to fail: with no buffer it only reports the size in bytes. The error is read at once,
    // before another call can replace it.
    SetupDiGetDeviceInterfaceDetailW(fInfo, &data, nullptr, 0, &size, nullptr);
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error ? error : kErrorInvalidParameter;
    // Rounds up to whole DWORDs: a size of 90 gives 90 / 4 + 1 = 23 DWORDs, or 92 bytes. A size of
    // 88 also gives 23, one more than needed.
    std::vector<DWORD> buffer(size / sizeof(DWORD) + 1);  // DWORD-aligned, as the record needs
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // This is the size of the fixed structure, not of the buffer; the path runs on past the
    // structure's end.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(fInfo, &data, detail, size, nullptr, nullptr))
      return LastErrorOr(kErrorInvalidParameter);
    path = NarrowFromWide(detail->DevicePath);
    return kErrorSuccess;
  }

 private:
  HDEVINFO fInfo;
  GUID fGuid;
};

constexpr wchar_t kNotifyClass[] = L"TirloDeviceNotifyWindow";

// The system sends the device-change message to a hidden window of the
// registering thread with a record valid only during the call; the window
// copies it and posts it to the seam's window as a payload.
LRESULT CALLBACK NotifyWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until RegisterDeviceNotification stores the pointer, so messages sent while the window is
  // being created get the default handling.
  auto* target = reinterpret_cast<TMessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg != WM_DEVICECHANGE || !target) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) return TRUE;
  auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  // Only the header is common to all device records. The type must be checked before the cast, as
  // the class GUID and name exist only in an interface record.
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return TRUE;
  auto* system = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  auto record = std::make_shared<TDevBroadcastDeviceInterface>();
  record->Size = sizeof(TDevBroadcastDeviceInterface);
  record->DeviceType = kDbtDevTypDeviceInterface;
  record->ClassGuid = SeamGuid(system->dbcc_classguid);
  record->Name = NarrowFromWide(system->dbcc_name);
  // Converted to the header type before the type is erased, so the void pointer holds the header's
  // address and a receiver can cast it back to that type.
  std::shared_ptr<const TDevBroadcastHeader> posted = record;
  target->Post(kWmDeviceChange, wParam, std::shared_ptr<const void>(posted));
  return TRUE;
}

bool RegisterNotifyClass() {
  // Runs once per process, and a failure is remembered as well: later calls return false without
  // trying again. A class that already exists counts as registered.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NotifyWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kNotifyClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Owns the registration and its hidden window. The registration goes first, while the window it
// names still exists. Windows lets only the creating thread destroy a window, so this object must
// be destroyed on the thread that registered.
class TWin32Notification : public TDeviceNotification {
 public:
  TWin32Notification(HWND window, HDEVNOTIFY notify) : fWindow(window), fNotify(notify) {}
  ~TWin32Notification() override {
    UnregisterDeviceNotification(fNotify);
    DestroyWindow(fWindow);
  }

 private:
  HWND fWindow;
  HDEVNOTIFY fNotify;
};

class TWin32DeviceSystem : public TDeviceSystem {
 public:
  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& interfaceClass, uint32_t& error) override {
    GUID guid = SystemGuid(interfaceClass);
    // Lists only interfaces of devices present now. A class without any still gives a list, whose
    // first InterfacePath call fails, and not a null pointer.
    HDEVINFO info = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (info == INVALID_HANDLE_VALUE) {
      error = LastErrorOr(kErrorInvalidParameter);
      return nullptr;
    }
    error = kErrorSuccess;
    return std::make_unique<TSetupDiInterfaceList>(info, guid);
  }

  // The hidden window belongs to the calling thread, which must keep retrieving messages for
  // notifications to arrive. It holds a plain pointer to `window`, so `window` must outlive the
  // returned object.
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow& window,
                                                                   const TGUID& interfaceClass,
                                                                   uint32_t& error) override {
    if (!RegisterNotifyClass()) {
      error = LastErrorOr(kErrorInvalidParameter);
      return nullptr;
    }
    // A message-only window receives no broadcasts; the registration below is what brings it the
    // device messages.
    HWND hwnd = CreateWindowExW(0, kNotifyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
      error = LastErrorOr(kErrorInvalidParameter);
      return nullptr;
    }
    // Set before registering, so that the first notification already finds its target.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&window));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = SystemGuid(interfaceClass);
    HDEVNOTIFY notify = ::RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notify) {
      error = LastErrorOr(kErrorInvalidParameter);
      // No object owns the window yet, so it has to be destroyed here.
      DestroyWindow(hwnd);
      return nullptr;
    }
    error = kErrorSuccess;
    return std::make_unique<TWin32Notification>(hwnd, notify);
  }

  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool overlapped, uint32_t& error) override {
    HANDLE handle = CreateFileW(WideFromNarrow(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastErrorOr(kErrorFileNotFound);
      return nullptr;
    }
    error = kErrorSuccess;
    // The device file takes over the handle and closes it in its destructor.
    return std::make_unique<TWin32DeviceFile>(handle);
  }

  TWinUsb* LoadWinUsb() override { return LoadSystemWinUsb(); }
};

}  // namespace

std::unique_ptr<TDeviceSystem> CreateWin32DeviceSystem() { return std::make_unique<TWin32DeviceSystem>(); }

}  // namespace tirlo
