#pragma once
// An emulated USB bus for the Linux backend: the simulator's device models
// behind umockdev, so that the unchanged libusb backend finds, opens and
// drives them as it drives real devices. Every arrival of a device gets sysfs
// entries and a usbfs node (/dev/bus/usb/001/NNN) whose ioctls - those
// libusb issues - are answered here: descriptor requests from the device's
// descriptors, vendor requests by the model, IN pipes with what the model
// pushes through its TDevicePort.
//
//   TUsbfsBus bus;                                  // before libusb starts
//   auto dev = bus.Plug(sim::CreateDeviceModel(state));
//   ... the libusb backend sees the device, opens it, drives it ...
//   dev->Unplug(); dev->Replug();
//
// The process must run with umockdev's preload library (umockdev-wrapper, or
// LD_PRELOAD=libumockdev-preload.so.0); without it Mocked() is false.
//
// Threads: umockdev answers the ioctls on its worker thread, re-enumerations
// run on the bus's own thread, tests call from theirs. One lock guards the
// device state; it is never held while the testbed is called. The state is
// freed with it held too, after the testbed, so that ThreadSanitizer sees
// it ordered after the last ioctl umockdev's thread answered
// (support/thread_sanitizer_options.cpp: the settings for that build).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_model.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace tirlo::test {

// The USB ids the bus gives its devices: the family's vendor id on every
// device, the bootloader's product id on bootloaders, each application's own
// product id otherwise. The defaults are those the family ships with.
struct TUsbIds {
  uint16_t VendorId = 0x2B1A;
  uint16_t StubProductId = 0x00FF;
};

struct TUsbfsPlugOptions {
  // The device node is readable and writable by nobody (mode 000). A test
  // running as root must also give up its DAC override (TNoDacOverride).
  bool NoAccess = false;
  // Another program has claimed the interface: claiming it fails (EBUSY).
  bool HeldElsewhere = false;
};

class TUsbfsBus;
class TUsbfsNode;

// One bus position: the device plugged there, across its re-enumerations.
// Each arrival gets a new device address, as on a real bus.
class TUsbfsDevice : public sim::TDevicePort, public std::enable_shared_from_this<TUsbfsDevice> {
 public:
  TUsbfsDevice(TUsbfsBus& bus, uint32_t port, std::unique_ptr<sim::TDeviceModel> model, TUsbfsPlugOptions options);
  ~TUsbfsDevice() override;

  // The model on the bus, or the last one there. Look at its state only
  // while the host is not talking to it.
  sim::TDeviceModel* Model() const;
  bool Present() const;
  // The device address of the current (or last) arrival.
  uint8_t Address() const;
  // Leaves the bus: pending transfers fail (ENODEV), "remove" is announced.
  void Unplug();
  // Comes back, with the model it had or `model`.
  void Replug(std::unique_ptr<sim::TDeviceModel> model = nullptr);
  void SetHeldElsewhere(bool held);
  // Runs `action` on the model with the bus lock held, as the device's own
  // firmware acts (sending frames, say) between the host's requests.
  void WithModel(const std::function<void(sim::TDeviceModel&)>& action);
  // Vendor requests that reached the model; bulk and interrupt transfers
  // submitted (readers leave one waiting on each IN pipe).
  uint32_t RequestCount() const;
  uint32_t PipeTransferCount() const;

  // TDevicePort. Always in WinUSB mode: Linux has no vendor driver.
  sim::TBinding Binding() const override { return sim::TBinding::WinUsb; }
  void PushStream(std::span<const uint8_t>) override {}
  void PushData(std::span<const uint8_t> payload) override;
  void PushEvent(std::span<const uint8_t> payload) override;
  void PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) override;
  void Reenumerate(std::unique_ptr<sim::TDeviceModel> next, std::optional<sim::TBinding> binding) override;

  // For the nodes, with the bus lock held.
  bool HeldElsewhere() const { return fOptions.HeldElsewhere; }
  void CountRequest() { ++fRequestCount; }
  void CountPipeTransfer() { ++fPipeTransferCount; }

 private:
  friend class TUsbfsBus;
  void Arrive(std::unique_ptr<sim::TDeviceModel> model);
  void Leave();
  std::optional<uint8_t> FirstInPipe(uint32_t pipeType) const;

  TUsbfsBus& fBus;
  const uint32_t fPort;
  TUsbfsPlugOptions fOptions;
  std::unique_ptr<sim::TDeviceModel> fModel;
  // Models that were replaced; a model may be replaced from inside its own
  // call, and tests may still look at its state.
  std::vector<std::unique_ptr<sim::TDeviceModel>> fRetired;
  std::shared_ptr<TUsbfsNode> fNode;  // the current arrival; null when away
  uint8_t fAddress = 0;
  uint32_t fRequestCount = 0;
  uint32_t fPipeTransferCount = 0;
  uint64_t fGeneration = 0;  // counts unplugs; a re-enumeration scheduled before one is dropped
};

class TUsbfsBus {
 public:
  // Creates the testbed (and so sets UMOCKDEV_DIR) before libusb starts.
  explicit TUsbfsBus(TUsbIds ids = {});
  // Call after every libusb context of the process is gone.
  ~TUsbfsBus();
  TUsbfsBus(const TUsbfsBus&) = delete;
  TUsbfsBus& operator=(const TUsbfsBus&) = delete;

  // Whether the process runs with umockdev's preload library.
  bool Mocked() const { return fMocked; }
  const TUsbIds& Ids() const { return fIds; }

  // Plugs a device in at a new port; its arrival is announced.
  std::shared_ptr<TUsbfsDevice> Plug(std::unique_ptr<sim::TDeviceModel> model, TUsbfsPlugOptions options = {});

  // How long a device stays away when it re-enumerates.
  static constexpr uint32_t kReenumerationDelayMs = 20;

 private:
  friend class TUsbfsDevice;
  friend class TUsbfsNode;

  // Runs `task` on the bus thread after `delayMs`.
  void After(uint32_t delayMs, std::function<void()> task);
  void RunTasks();

  TUsbIds fIds;
  UMockdevTestbed* fTestbed = nullptr;
  bool fMocked = false;
  std::recursive_mutex fMutex;  // device and node state
  std::mutex fTopology;         // serialises arrivals and departures
  std::vector<std::shared_ptr<TUsbfsDevice>> fDevices;
  std::vector<std::shared_ptr<TUsbfsNode>> fNodes;  // every arrival, kept until the end
  uint8_t fNextAddress = 2;

  std::mutex fTaskMutex;
  std::condition_variable fTaskCv;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> fTasks;
  bool fStop = false;
  std::thread fThread;
};

}  // namespace tirlo::test
