#pragma once
// The device side of a simulated USB device: its firmware. A model answers
// vendor control requests the same way in both transports; the machine
// (machine.h) turns them into driver I/O control requests or WinUSB control
// transfers, and turns what the model pushes into the driver's read stream
// or into WinUSB IN pipe transfers.
//
// Models are called with the machine's lock held, from the thread of the
// host call (usually the main thread) or from the machine's timer thread;
// a model needs no locks of its own for state that only these calls touch.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/guid.h"
#include "platform/winusb.h"

namespace tirlo::sim {

class TDeviceModel;

// The driver a device is bound to.
enum class TBinding { VendorDriver, WinUsb };

using TDeviceDescriptorBytes = std::array<uint8_t, 18>;

// The standard 18-byte device descriptor with the given identity.
TDeviceDescriptorBytes MakeDeviceDescriptor(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice);

// What a plugged model can do towards the host. Valid from Attached until
// Detached; callable from any thread.
class TDevicePort {
 public:
  virtual ~TDevicePort() = default;

  virtual TBinding Binding() const = 0;

  // Raw bytes appended to the vendor driver's read stream (driver mode
  // only; dropped in WinUSB mode).
  virtual void PushStream(std::span<const uint8_t> bytes) = 0;

  // One data block: a 0x44 stream packet in driver mode, a transfer on the
  // first bulk IN pipe in WinUSB mode.
  virtual void PushData(std::span<const uint8_t> payload) = 0;

  // One event block: a 0x88 stream packet in driver mode, a transfer on the
  // first interrupt IN pipe in WinUSB mode.
  virtual void PushEvent(std::span<const uint8_t> payload) = 0;

  // One transfer on IN pipe `pipeId` (WinUSB mode only; dropped otherwise).
  virtual void PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) = 0;

  // Leaves the bus and, after the device's re-enumeration delay, comes back
  // as `next` (null: stays away, as when unplugged). Called from inside a
  // request handler, the current request is answered first. The next model
  // keeps the binding unless `binding` is given.
  virtual void Reenumerate(std::unique_ptr<TDeviceModel> next,
                           std::optional<TBinding> binding = std::nullopt) = 0;

  // Runs `task` on the machine's timer thread after `delayMs`, with the
  // machine's lock held, unless the machine is gone by then. The task must
  // check that its model is still there. Default: never runs.
  virtual void After(uint32_t delayMs, std::function<void()> task) {
    (void)delayMs;
    (void)task;
  }
};

class TDeviceModel {
 public:
  virtual ~TDeviceModel() = default;

  // Identity: the interface class the device is announced under and its
  // device descriptor (idVendor, idProduct, bcdDevice).
  virtual TGUID InterfaceClass() const = 0;
  virtual TDeviceDescriptorBytes DeviceDescriptor() const = 0;
  // A text for the device path (the USB serial number string); may be empty.
  virtual std::string PathSerial() const { return {}; }

  // A vendor control request. `data` is the data stage: for device-to-host
  // (setup.RequestType bit 7) space for setup.Length bytes to answer into,
  // otherwise the setup.Length bytes sent. Returns the number of bytes
  // answered (ignored for host-to-device), or nothing to stall the request.
  virtual std::optional<uint32_t> ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) = 0;

  // Whether the firmware takes the request as sent (direction, data length,
  // wIndex; see request_table.h). The machine stalls one it does not take
  // without calling ControlRequest. Default: every request.
  virtual bool AcceptsRequest(const TSetupPacket& setup) const;

  // Extra time the last control request takes beyond the position's
  // latency, in ms, asked once right after it was answered. Default 0.
  virtual uint32_t TakeRequestDelayMs() { return 0; }

  // Vendor driver I/O control codes other than the driver's own (vendor
  // request, version, descriptor, log): answer into `out` and return the
  // count, or nothing when the driver does not serve the code (error 1).
  virtual std::optional<uint32_t> DriverRequest(uint32_t code, std::span<const uint8_t> in,
                                                std::span<uint8_t> out);

  // The endpoints of alternate setting 0 in WinUSB mode. The default: bulk
  // IN 0x81 and interrupt IN 0x82 of 64 bytes, bulk OUT 0x01.
  virtual std::vector<TWinUsbPipeInformation> Pipes() const;

  // The model is on the bus (`port` valid until Detached) / has left it.
  virtual void Attached(TDevicePort& port) { fPort = &port; }
  virtual void Detached() { fPort = nullptr; }

 protected:
  TDevicePort* Port() const { return fPort; }

 private:
  TDevicePort* fPort = nullptr;
};

// Driver read-stream packet: type byte, 32-bit little-endian length, payload.
inline constexpr uint8_t kStreamData = 0x44;
inline constexpr uint8_t kStreamEvent = 0x88;
std::vector<uint8_t> MakeStreamPacket(uint8_t type, std::span<const uint8_t> payload);

}  // namespace tirlo::sim
