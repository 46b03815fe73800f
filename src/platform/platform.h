#pragma once
// The one place that chooses the seam's implementations. The program picks
// them once at start-up, before other threads run; tests pick them per test
// with TPlatformScope. What is not chosen keeps its default: the portable
// message loop, the system environment and the native device system
// (CreateNativeDeviceSystem).
#include <memory>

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

// The device system of the build's platform: WinUSB and the vendor driver on
// Windows, libusb on Linux (where it exists; else a system without devices).
std::unique_ptr<TDeviceSystem> CreateNativeDeviceSystem();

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
};

}  // namespace tirlo
