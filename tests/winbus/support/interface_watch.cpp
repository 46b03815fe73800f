/*
 * Turns device-change messages into a list of events that other threads can wait on, and lists and
 * compares device paths. The constructor starts the window's thread and returns once that thread
 * reports ready. From then on WindowProc passes device changes to Record, which appends under
 * fMutex and wakes the callers of WaitFor. The destructor ends the message loop with WM_QUIT, and
 * the same thread then cleans up its window.
 */
#include "winbus/support/interface_watch.h"

// After windows.h:
#include <dbt.h>
#include <setupapi.h>

#include <chrono>

namespace tirlo::test {

TInterfaceWatch::TInterfaceWatch(const GUID& interfaceClass) {
  fThread = std::thread([this, interfaceClass] { Run(interfaceClass); });
  std::unique_lock lock(fMutex);
  // Once ready, the registration has been tried and fThreadId is set, so a device plugged right
  // after construction is not missed and the destructor knows where to post.
  fChanged.wait(lock, [this] { return fReady; });
}

TInterfaceWatch::~TInterfaceWatch() {
  PostThreadMessageW(fThreadId, WM_QUIT, 0, 0);
  fThread.join();
}

bool TInterfaceWatch::Registered() {
  std::lock_guard lock(fMutex);
  return fRegistered;
}

std::vector<TInterfaceEvent> TInterfaceWatch::WaitFor(size_t count, int seconds) {
  std::unique_lock lock(fMutex);
  // The count is a total since the watch began: after one plug and one unplug a caller waits for
  // 2. A time-out returns the shorter list, so callers check its size.
  fChanged.wait_for(lock, std::chrono::seconds(seconds), [&] { return fEvents.size() >= count; });
  return fEvents;
}

LRESULT CALLBACK TInterfaceWatch::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages sent while the window is being created; those take the default path.
  auto* self = reinterpret_cast<TInterfaceWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_DEVICECHANGE && self) {
    self->Record(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void TInterfaceWatch::Record(WPARAM code, const DEV_BROADCAST_HDR* header) {
  if (code != DBT_DEVICEARRIVAL && code != DBT_DEVICEREMOVECOMPLETE) return;
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  std::lock_guard lock(fMutex);
  fEvents.push_back({code == DBT_DEVICEARRIVAL, record->dbcc_name});
  fChanged.notify_all();
}

void TInterfaceWatch::Run(GUID interfaceClass) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TirloWinBusWatch";
  // For a second watch in the process this fails because the class exists already, and the window
  // is made from that class.
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interfaceClass;
  HDEVNOTIFY notify = hwnd ? RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr;
  {
    std::lock_guard lock(fMutex);
    fThreadId = GetCurrentThreadId();
    fRegistered = notify != nullptr;
    fReady = true;
    fChanged.notify_all();
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  // Done on this thread because only the thread that created a window can destroy it.
  if (notify) UnregisterDeviceNotification(notify);
  if (hwnd) DestroyWindow(hwnd);
}

GUID WindowsGuid(const TGUID& guid) {
  GUID g{guid.Data1, guid.Data2, guid.Data3, {}};
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = guid.Data4[i];
  return g;
}

std::vector<std::wstring> PresentInterfaces(const GUID& interfaceClass) {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
    DWORD size = 0;
    // Called without a buffer to learn the size in bytes.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
    // DWORD elements give the record its alignment, and the extra one covers the division's
    // remainder: 10 bytes become 10 / 4 + 1 = 3 elements, or 12 bytes.
    std::vector<DWORD> buffer(size / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // Takes the size of the fixed structure, not of the whole buffer; SetupDi refuses other
    // values.
    detail->cbSize = sizeof *detail;
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace tirlo::test
