#pragma once
// The host side of the seam at its barest: a device file, its WinUSB
// interface when the device is bound to WinUSB, and vendor requests sent as
// the vendor driver's header or as a WinUSB setup packet.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/device_system.h"
#include "platform/winusb.h"
#include "sim/device_model.h"
#include "sim/machine.h"

namespace tirlo::sim::test {

class TSeamHost {
 public:
  // Opens the device at its current path; Opened() says whether that worked.
  explicit TSeamHost(const TSimDevice& dev);
  bool Opened() const { return fFile && (!fWinUsbBound || fUsb); }

  // One vendor request: 0 or the error (31 stalled). `data` is the data
  // stage: the answer space of a read (bit 7 of RequestType), else the bytes
  // sent. The vendor driver carries no request type: bit 7 decides between
  // an output buffer and data after the header.
  uint32_t Send(const TSetupPacket& setup, std::span<uint8_t> data, uint32_t& count);

  bool Plain(uint8_t request, uint16_t value = 0, uint16_t index = 0);
  std::optional<std::vector<uint8_t>> Read(uint8_t request, uint16_t length, uint16_t value = 0, uint16_t index = 0);
  bool Write(uint8_t request, std::span<const uint8_t> data, uint16_t value = 0, uint16_t index = 0);

  // What the device has sent and nobody has read yet, a block each: the
  // read stream's packets in driver mode; in WinUSB mode the transfers on
  // the bulk IN pipe (typed kStreamData), then on the interrupt IN pipe
  // (kStreamEvent).
  struct TBlock {
    uint8_t Type;
    std::vector<uint8_t> Payload;
    bool operator==(const TBlock&) const = default;
  };
  std::vector<TBlock> TakeBlocks();
  // What the device has sent and nobody has read yet, as raw bytes: the
  // read stream in driver mode, the bulk IN pipe's transfers in WinUSB mode.
  std::vector<uint8_t> TakeBytes();

  TDeviceFile& File() { return *fFile; }

 private:
  std::vector<uint8_t> TakeStreamBytes();
  std::vector<TBlock> TakeStream();
  void TakePipe(uint8_t pipeId, uint8_t type, std::vector<TBlock>& blocks);

  bool fWinUsbBound;
  std::unique_ptr<TDeviceFile> fFile;
  std::unique_ptr<TWinUsbInterface> fUsb;
};

}  // namespace tirlo::sim::test
