#include "platform/platform.h"

#include <atomic>
#include <mutex>

// The implementations of the system built for; CMake compiles only these.
#if defined(_WIN32)
#include "platform/win32/win32_platform.h"
#elif defined(__linux__)
#include "platform/linux/linux_platform.h"
#else
#error "platform/ has implementations for Linux and Windows only"
#endif

namespace tirlo {
namespace {

// Owned defaults (created on first use) and the current, possibly borrowed,
// choices. The pointers are atomic so that threads read them safely.
struct TInstalled {
  std::mutex Mutex;
  std::unique_ptr<TMessageLoop> OwnedLoop;
  std::unique_ptr<TDeviceSystem> OwnedDevices;
  std::unique_ptr<TEnvironment> OwnedEnvironment;
  std::atomic<TMessageLoop*> Loop{nullptr};
  std::atomic<TDeviceSystem*> Devices{nullptr};
  std::atomic<TEnvironment*> Environment{nullptr};
};

// The calling thread's own device system (TThreadDevicesScope), if any.
thread_local TDeviceSystem* tThreadDevices = nullptr;

TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

template <typename T, typename Make>
T& Current(std::atomic<T*>& current, std::unique_ptr<T>& owned, Make make) {
  if (T* p = current.load()) return *p;
  std::lock_guard lock(Installed().Mutex);
  if (!current.load()) {
    owned = make();
    current = owned.get();
  }
  return *current.load();
}

}  // namespace

#if defined(_WIN32)
// Windows has interface classes of its own: the table is not needed there.
std::unique_ptr<TDeviceSystem> CreateNativeDeviceSystem(std::span<const TUsbClassMapping>) {
  return CreateWin32DeviceSystem();
}

std::unique_ptr<TEnvironment> CreateSystemEnvironment() { return CreateWin32Environment(); }

// The system's own message queue, which the window's controls share.
std::unique_ptr<TMessageLoop> CreateDefaultMessageLoop() { return CreateWin32MessageLoop(); }
#else
std::unique_ptr<TDeviceSystem> CreateNativeDeviceSystem(std::span<const TUsbClassMapping> classes) {
  if (auto devices = CreateLibUsbDeviceSystem(classes)) return devices;
  return CreateNoDeviceSystem();
}

std::unique_ptr<TEnvironment> CreateSystemEnvironment() { return CreateLinuxEnvironment(); }

std::unique_ptr<TMessageLoop> CreateDefaultMessageLoop() { return CreatePortableMessageLoop(); }
#endif

TMessageLoop& Messages() {
  auto& i = Installed();
  return Current(i.Loop, i.OwnedLoop, CreateDefaultMessageLoop);
}

TDeviceSystem& Devices() {
  if (tThreadDevices) return *tThreadDevices;
  auto& i = Installed();
  return Current(i.Devices, i.OwnedDevices, [] { return CreateNativeDeviceSystem(); });
}

TEnvironment& Environment() {
  auto& i = Installed();
  return Current(i.Environment, i.OwnedEnvironment, CreateSystemEnvironment);
}

void InstallMessageLoop(std::unique_ptr<TMessageLoop> loop) {
  auto& i = Installed();
  std::lock_guard lock(i.Mutex);
  i.OwnedLoop = std::move(loop);
  i.Loop = i.OwnedLoop.get();
}

void InstallDeviceSystem(std::unique_ptr<TDeviceSystem> devices) {
  auto& i = Installed();
  std::lock_guard lock(i.Mutex);
  i.OwnedDevices = std::move(devices);
  i.Devices = i.OwnedDevices.get();
}

void InstallEnvironment(std::unique_ptr<TEnvironment> environment) {
  auto& i = Installed();
  std::lock_guard lock(i.Mutex);
  i.OwnedEnvironment = std::move(environment);
  i.Environment = i.OwnedEnvironment.get();
}

// The scope keeps the previous choices as they are (possibly not made yet),
// so that borrowing a simulated machine never creates the native backend.
TPlatformScope::TPlatformScope(TDeviceSystem* devices, TEnvironment* environment, TMessageLoop* loop)
    : fDevices(devices), fEnvironment(environment), fLoop(loop) {
  auto& i = Installed();
  if (devices) fDevices = i.Devices.exchange(devices);
  if (environment) fEnvironment = i.Environment.exchange(environment);
  if (loop) fLoop = i.Loop.exchange(loop);
  fSet = (devices ? 1 : 0) | (environment ? 2 : 0) | (loop ? 4 : 0);
}

TPlatformScope::~TPlatformScope() {
  auto& i = Installed();
  if (fSet & 1) i.Devices = fDevices;
  if (fSet & 2) i.Environment = fEnvironment;
  if (fSet & 4) i.Loop = fLoop;
}

TThreadDevicesScope::TThreadDevicesScope(TDeviceSystem& devices) : fPrevious(tThreadDevices) {
  tThreadDevices = &devices;
}

TThreadDevicesScope::~TThreadDevicesScope() { tThreadDevices = fPrevious; }

}  // namespace tirlo
