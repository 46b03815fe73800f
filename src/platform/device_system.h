#pragma once
// Device interfaces: finding the present interfaces of a class, announcing
// arrivals and removals, and opening a device path. One implementation is
// installed per process (see platform.h): the operating system's, or the
// simulator's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/guid.h"
#include "platform/device_file.h"
#include "platform/win_error.h"
#include "platform/winusb.h"

// <windows.h> makes RegisterDeviceNotification a macro; the seam's method keeps its name.
#ifdef RegisterDeviceNotification
#undef RegisterDeviceNotification
#endif

namespace tirlo {

class TMessageWindow;

// Event codes of kWmDeviceChange (its wParam).
inline constexpr uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDbtDevTypDeviceInterface = 5;

// DEV_BROADCAST_HDR: kWmDeviceChange's lParam points to one.
struct TDevBroadcastHeader {
  uint32_t Size = 0;
  uint32_t DeviceType = 0;
  uint32_t Reserved = 0;
};

// DEV_BROADCAST_DEVICEINTERFACE: the header's record when DeviceType is 5;
// reach it with static_cast from the header after checking the type.
struct TDevBroadcastDeviceInterface : TDevBroadcastHeader {
  TGUID ClassGuid;
  std::string Name;  // the device path
};

// The present interfaces of one class, taken when the list was made
// (SetupDiGetClassDevs with DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).
class TDeviceInterfaceList {
 public:
  virtual ~TDeviceInterfaceList() = default;  // SetupDiDestroyDeviceInfoList

  // SetupDiEnumDeviceInterfaces + SetupDiGetDeviceInterfaceDetail. Any
  // thread; never blocks. 0 with the device path of interface `index`, or
  // 259 when `index` is past the end.
  virtual uint32_t InterfacePath(uint32_t index, std::string& path) const = 0;
};

// An interface list taken as a snapshot of device paths, for systems that
// enumerate by themselves rather than through a device information set.
class TPathInterfaceList : public TDeviceInterfaceList {
 public:
  explicit TPathInterfaceList(std::vector<std::string> paths) : fPaths(std::move(paths)) {}
  uint32_t InterfacePath(uint32_t index, std::string& path) const override {
    if (index >= fPaths.size()) return kErrorNoMoreItems;
    path = fPaths[index];
    return kErrorSuccess;
  }

 private:
  std::vector<std::string> fPaths;
};

// A registration for device-change messages; destroying it unregisters.
class TDeviceNotification {
 public:
  virtual ~TDeviceNotification() = default;  // UnregisterDeviceNotification
};

class TDeviceSystem {
 public:
  virtual ~TDeviceSystem() = default;

  // SetupDiGetClassDevs. Any thread; never blocks. The list, or null with
  // `error` (87 when the query faulted).
  virtual std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& interfaceClass,
                                                                uint32_t& error) = 0;

  // RegisterDeviceNotification for a class. The window's thread. From then
  // on arrivals and removals of interfaces of that class reach `window` as
  // kWmDeviceChange messages (wParam kDbtDeviceArrival or
  // kDbtDeviceRemoveComplete, lParam a TDevBroadcastDeviceInterface valid
  // during the call) through the window's message loop. Null with `error`
  // on failure. The registration must be destroyed before the window.
  virtual std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(
      TMessageWindow& window, const TGUID& interfaceClass, uint32_t& error) = 0;

  // CreateFile(path, read | write, share read | write, OPEN_EXISTING,
  // overlapped). Any thread; never blocks. Null with `error`: 2 no such
  // path (or the device has left), 5 already open elsewhere. Paths compare
  // without regard to letter case.
  virtual std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool overlapped,
                                                      uint32_t& error) = 0;

  // The run-time WinUSB binding: loaded on the first call, the same answer
  // afterwards. Null when the library or one of its functions is missing.
  // Any thread; never blocks after the first call.
  virtual TWinUsb* LoadWinUsb() = 0;
};

}  // namespace tirlo
