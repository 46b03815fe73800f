#pragma once
// Watches the arrivals and removals of one device interface class the way a
// program does: a message-only window on a thread of its own, registered
// with RegisterDeviceNotification, its WM_DEVICECHANGE messages recorded.
// Tests wait for a record, never for a time.
#include <windows.h>
// After windows.h:
#include <dbt.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/guid.h"

namespace tirlo::test {

struct TInterfaceEvent {
  bool Arrival = false;
  std::wstring Path;  // dbcc_name: Wine upper-cases its first part
};

class TInterfaceWatch {
 public:
  explicit TInterfaceWatch(const GUID& interfaceClass);
  ~TInterfaceWatch();
  TInterfaceWatch(const TInterfaceWatch&) = delete;
  TInterfaceWatch& operator=(const TInterfaceWatch&) = delete;

  // False when the registration failed.
  bool Registered();
  // Waits until `count` events are recorded, for at most `seconds` (a
  // guard against a hang, not a timing). The events so far.
  std::vector<TInterfaceEvent> WaitFor(size_t count, int seconds = 60);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Run(GUID interfaceClass);
  void Record(WPARAM code, const DEV_BROADCAST_HDR* header);

  std::mutex fMutex;
  std::condition_variable fChanged;
  std::vector<TInterfaceEvent> fEvents;
  bool fReady = false;
  bool fRegistered = false;
  DWORD fThreadId = 0;
  std::thread fThread;
};

// The system's form of an interface class.
GUID WindowsGuid(const TGUID& guid);

// The present interfaces of a class, by SetupDi, as the program lists them.
std::vector<std::wstring> PresentInterfaces(const GUID& interfaceClass);

// Device paths compare without case: Wine's notifications and SetupDi spell
// them differently.
bool SamePath(const std::wstring& a, const std::wstring& b);

}  // namespace tirlo::test
