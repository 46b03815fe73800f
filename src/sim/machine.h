#pragma once
// The simulated machine: a USB bus with devices bound to the vendor driver
// or to WinUSB, seen by the host through the platform's device system.
//
//   sim::TMachine machine;
//   TPlatformScope scope(&machine);          // the host now sees this bus
//   auto dev = machine.Plug(std::make_unique<TScriptedModel>(...));
//   ... host code finds, opens and drives the device ...
//
// Every call may be made from any thread. Device-change messages are posted
// to the registered windows, so the host sees them when it pumps messages.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/device_system.h"
#include "sim/device_model.h"

namespace tirlo::sim {

struct TBus;
class TSimDevice;

// Vendor requests a bus position keeps for Received() unless told
// otherwise: the newest ones, so a long session's memory stays flat.
inline constexpr size_t kDefaultRecordLimit = 1024;

// How a device is plugged in.
struct TPlugOptions {
  TBinding Binding = TBinding::VendorDriver;
  // The vendor driver's version word; nothing: a driver too old to answer
  // the version request (taken as 0x0100 by the host, no descriptor, no log).
  std::optional<uint16_t> DriverVersion = 0x0217;
  uint32_t LatencyMs = 0;               // per control request
  uint32_t ReenumerationDelayMs = 0;    // between leaving and coming back
  // Another program holds the device: binding it to WinUSB is refused as
  // busy (170). Its file still opens, as a held device's path does.
  bool HeldElsewhere = false;
};

// A fault on vendor control requests of one device.
struct TFault {
  enum class TKind {
    Fail,    // the request stalls (error 31)
    Short,   // a device-to-host request answers only ShortCount bytes
    Unplug,  // the device leaves the bus during the request, which fails
  };
  TKind Kind = TKind::Fail;
  std::optional<uint8_t> Request;  // bRequest to match; nothing: any request
  uint32_t Skip = 0;               // matching requests let through first
  uint32_t Times = 1;              // matching requests hit; 0: all of them
  uint32_t ShortCount = 0;
};

class TMachine : public TDeviceSystem {
 public:
  TMachine();
  ~TMachine() override;  // every device leaves; open files then fail

  // Plugs a device in at a new bus position; its arrival is announced.
  std::shared_ptr<TSimDevice> Plug(std::unique_ptr<TDeviceModel> model, TPlugOptions options = {});

  // Every bus position used so far, in plugging order.
  std::vector<std::shared_ptr<TSimDevice>> Positions() const;
  // Forgets the positions whose device is unplugged: they leave Positions()
  // and the host's lists, and a device due to come back there does not. A
  // long series of runs on one machine then stays as fast as its first.
  // A forgotten position is not to be plugged again.
  void ForgetUnplugged();

  // Whether the WinUSB library is installed (default true). Decide before
  // the host's first LoadWinUsb.
  void SetWinUsbInstalled(bool installed);

  // How many vendor requests every position keeps (TSimDevice::
  // SetRecordLimit), for the positions there and those plugged later.
  void SetRecordLimit(std::optional<size_t> limit);

  // TDeviceSystem, for the host.
  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& interfaceClass, uint32_t& error) override;
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow& window,
                                                                   const TGUID& interfaceClass,
                                                                   uint32_t& error) override;
  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool overlapped, uint32_t& error) override;
  TWinUsb* LoadWinUsb() override;

 private:
  std::shared_ptr<TBus> fBus;
  std::unique_ptr<TWinUsb> fWinUsb;
  bool fWinUsbDecided = false;
  bool fWinUsbAvailable = false;
};

// One bus position: the device plugged there, across its re-enumerations.
class TSimDevice {
 public:
  virtual ~TSimDevice() = default;

  // The model on the bus, or the one that was there last (after an unplug);
  // null while a re-enumeration is under way. Look at its state only while
  // the host is not talking to it.
  virtual TDeviceModel* Model() const = 0;
  virtual bool Present() const = 0;
  // The device path of the current arrival; empty when not present.
  virtual std::string Path() const = 0;
  virtual TBinding Binding() const = 0;
  virtual bool HeldElsewhere() const = 0;
  virtual void SetHeldElsewhere(bool held) = 0;

  // Leaves the bus now or after `delayMs`: pending I/O fails (driver file
  // 1617, WinUSB 22) and the removal is announced. The model is kept.
  virtual void Unplug(uint32_t delayMs = 0) = 0;
  // Comes back with the model it had (or `model`, when given).
  virtual void Replug(std::unique_ptr<TDeviceModel> model = nullptr) = 0;

  virtual void SetLatency(uint32_t ms) = 0;
  virtual void SetReenumerationDelay(uint32_t ms) = 0;
  virtual void SetDriverVersion(std::optional<uint16_t> version) = 0;
  virtual void AddFault(const TFault& fault) = 0;
  // The next read on IN pipe `pipeId` (WinUSB) fails with `error`.
  virtual void FailNextPipeRead(uint8_t pipeId, uint32_t error) = 0;

  // The model's side of the device (push data, events, re-enumerate).
  virtual TDevicePort& Port() = 0;

  // Vendor requests the device has received, in order (setup and OUT data):
  // the newest kDefaultRecordLimit of them unless SetRecordLimit says
  // otherwise.
  struct TRecord {
    TSetupPacket Setup;
    std::vector<uint8_t> Data;
  };
  virtual std::vector<TRecord> Received() const = 0;
  // How many vendor requests the device has received in all.
  virtual uint64_t ReceivedCount() const = 0;
  // Keeps the newest `limit` requests (0: none); nothing: every one, for a
  // test that needs the whole history. Older records beyond a new limit go.
  virtual void SetRecordLimit(std::optional<size_t> limit) = 0;
  // How many host calls reached the device (control requests and I/O
  // control requests of any kind).
  virtual uint32_t RequestCount() const = 0;
};

}  // namespace tirlo::sim
