#pragma once
// The simulator's devices on the test bus: every device of a simulated
// machine has a twin on the test bus under Wine, with the model's interface
// class and USB ids, which arrives and leaves when the machine announces the
// device (plugged, unplugged, re-enumerated as its bootloader and back).
// The twin's requests go to the simulated device's own file: device control
// requests are answered at once, reads when the device has data. So the
// model answers what the program sent through the real Win32 calls.
//
//   TWinBusHarness bus;
//   sim::TMachine machine;
//   TSimBridge bridge(bus, machine);
//   auto dev = machine.Plug(sim::CreateDeviceModel(sim::SensorState(3, 10)));
//   dev->Unplug(); dev->Replug();
//
// The stand-in winusb.dll's requests are answered by the machine's WinUSB:
// each WinUsb_Initialize opens a simulated WinUSB interface, kept until
// WinUsb_Free.
//
// Threads: the harness's serving thread answers requests; a thread of the
// bridge follows the machine's announcements through a message window, and
// another completes reads. One lock guards the bridge's tables; it is never
// held while the machine or the test bus is called.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_file.h"
#include "platform/sync.h"
#include "platform/winusb.h"
#include "sim/machine.h"
#include "winbus/support/winbus_harness.h"

namespace tirlo::test {

class TSimBridge {
 public:
  // Starts serving the bus; follows the machine from now on (plug devices
  // after this).
  TSimBridge(TWinBusHarness& bus, sim::TMachine& machine);
  // Stops serving and unplugs the twins still on the bus.
  ~TSimBridge();
  TSimBridge(const TSimBridge&) = delete;
  TSimBridge& operator=(const TSimBridge&) = delete;

 private:
  struct TRead;
  struct TWinUsbSession;

  std::optional<TWinBusAnswer> Serve(const TWinBusRequest& request);
  TWinBusAnswer InitializeWinUsb(std::unique_ptr<TDeviceFile> file);
  std::optional<TWinBusAnswer> ServeWinUsb(const TWinBusRequest& request);
  std::optional<TWinBusAnswer> StartPipeRead(uint64_t tag, std::shared_ptr<TWinUsbSession> session, uint8_t pipe,
                                             uint32_t length);
  void Track(std::shared_ptr<TRead> read);
  std::optional<TWinBusAnswer> StartRead(const TWinBusRequest& request, const std::string& path);
  void Cancel(uint64_t tag);
  void Follow();
  void OnDeviceChange(uintptr_t event, const std::string& path);
  void CompleteReads();
  std::string PathOf(uint32_t id);

  TWinBusHarness& fBus;
  sim::TMachine& fMachine;
  std::mutex fMutex;
  std::map<std::string, uint32_t> fIds;  // simulated path -> twin
  std::map<uint32_t, std::string> fPaths;
  std::set<uint32_t> fPlugged;  // twins on the bus
  std::vector<std::shared_ptr<TRead>> fReads;
  std::map<uint64_t, std::shared_ptr<TWinUsbSession>> fSessions;
  uint64_t fNextSession = 1;
  bool fStopping = false;
  TEvent fWake{false, false};
  TEvent fFollowing{true, false};
  uint32_t fStopMessage = 0;
  void* fFollowWindow = nullptr;  // TMessageWindow of the follower thread
  std::thread fFollower;
  std::thread fReader;
};

// The NTSTATUS a driver completes a request with for a Windows error, so
// that the caller sees that error again.
LONG StatusFromError(uint32_t error);

}  // namespace tirlo::test
