#pragma once
// The one place that chooses the seam's implementations. The program picks
// them once at start-up, before other threads run; tests pick them per test
// with TPlatformScope. What is not chosen keeps its default: the system's
// message loop (the portable one, or the thread's own message queue on
// Windows), the system environment and the native device system
// (CreateNativeDeviceSystem).
#include <memory>
#include <span>

#include "platform/device_system.h"
#include "platform/environment.h"
#include "platform/message_loop.h"

namespace tirlo {

// The installed implementations. Any thread; never block.
TMessageLoop& Messages();
TDeviceSystem& Devices();
TEnvironment& Environment();

// Start-up choice for the whole run: the platform keeps the objects.
void InstallMessageLoop(std::unique_ptr<TMessageLoop> loop);
void InstallDeviceSystem(std::unique_ptr<TDeviceSystem> devices);
void InstallEnvironment(std::unique_ptr<TEnvironment> environment);

// Which interface class a USB device is announced under, by its ids. Off
// Windows there are no interface classes: the native device system reports
// the devices of this table, each as one interface of its class, always in
// WinUSB mode.
struct TUsbClassMapping {
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  TGUID InterfaceClass;
};

// The device system of the build's platform: WinUSB and the vendor driver on
// Windows, libusb on Linux (a system without devices when libusb cannot
// start). On Linux, without a table (the default the platform creates) no
// device is recognised; the program installs one made with its table at
// start-up. Windows finds the devices by their interface classes and needs
// no table.
std::unique_ptr<TDeviceSystem> CreateNativeDeviceSystem(std::span<const TUsbClassMapping> classes = {});
// A device system in which no device is ever present and WinUSB is absent.
std::unique_ptr<TDeviceSystem> CreateNoDeviceSystem();

// Installs borrowed implementations (a simulated machine, a test
// environment) for the scope's life and restores the previous ones after.
// Null arguments leave that part unchanged. Scopes nest; destroy them in
// reverse order, after every thread using them has ended.
class TPlatformScope {
 public:
  explicit TPlatformScope(TDeviceSystem* devices, TEnvironment* environment = nullptr,
                          TMessageLoop* loop = nullptr);
  TPlatformScope(const TPlatformScope&) = delete;
  TPlatformScope& operator=(const TPlatformScope&) = delete;
  ~TPlatformScope();

 private:
  TDeviceSystem* fDevices;
  TEnvironment* fEnvironment;
  TMessageLoop* fLoop;
  unsigned fSet = 0;  // which of the three this scope replaced
};

// Shows the calling thread `devices` in place of the installed device
// system for the scope's life; other threads keep seeing the installed one.
// A program that runs several updaters side by side gives each worker thread
// the devices of its own carrier this way. Scopes nest on one thread.
class TThreadDevicesScope {
 public:
  explicit TThreadDevicesScope(TDeviceSystem& devices);
  TThreadDevicesScope(const TThreadDevicesScope&) = delete;
  TThreadDevicesScope& operator=(const TThreadDevicesScope&) = delete;
  ~TThreadDevicesScope();

 private:
  TDeviceSystem* fPrevious;
};

}  // namespace tirlo
