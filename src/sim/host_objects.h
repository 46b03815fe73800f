#pragma once
// What the host holds of the simulated machine: open device files, the
// WinUSB library and its interface handles.
#include <memory>

#include "platform/device_file.h"
#include "platform/winusb.h"

namespace tirlo::sim {

struct TBus;
class TPosition;

class TSimFile : public TDeviceFile {
 public:
  TSimFile(std::shared_ptr<TBus> bus, std::shared_ptr<TPosition> position);
  ~TSimFile() override;

  uint32_t Read(std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) override;
  uint32_t IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& transferred,
                     TOverlapped* ov) override;
  uint32_t CancelIo() override;

  // For WinUsb_Initialize: the device behind the file, when it is still there.
  std::shared_ptr<TPosition> LivePosition() const;
  const std::shared_ptr<TBus>& Bus() const { return fBus; }

 private:
  // 0 when the file can be used, else the error to give. Lock held.
  uint32_t Check() const;

  std::shared_ptr<TBus> fBus;
  std::shared_ptr<TPosition> fPosition;
  uint64_t fInstance;
  bool fClosed = false;
};

// WinUSB's default time-out of the control pipe, when the host sets none.
inline constexpr uint32_t kDefaultControlTimeoutMs = 5000;

// A control transfer the device holds longer than the control pipe's
// time-out (PIPE_TRANSFER_TIMEOUT on pipe 0; 0: none) fails with 121 when
// the time-out runs out, as WinUSB and libusb fail it; what the device did
// with the request stays done.
class TSimWinUsbInterface : public TWinUsbInterface {
 public:
  TSimWinUsbInterface(std::shared_ptr<TBus> bus, std::shared_ptr<TPosition> position);
  ~TSimWinUsbInterface() override;

  uint32_t ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> buffer, uint32_t& transferred) override;
  uint32_t GetDescriptor(uint8_t type, uint8_t index, uint16_t languageId, std::span<uint8_t> out,
                         uint32_t& transferred) override;
  uint32_t SetPipePolicy(uint8_t pipeId, uint32_t policy, std::span<const uint8_t> value) override;
  uint32_t QueryInterfaceSettings(uint8_t alternateSetting, TUsbInterfaceDescriptor& descriptor) override;
  uint32_t QueryPipe(uint8_t alternateSetting, uint8_t pipeIndex, TWinUsbPipeInformation& pipe) override;
  uint32_t ReadPipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) override;
  uint32_t AbortPipe(uint8_t pipeId) override;
  uint32_t ResetPipe(uint8_t pipeId) override;

 private:
  uint32_t Check() const;
  bool KnownPipe(uint8_t pipeId, bool inOnly) const;

  std::shared_ptr<TBus> fBus;
  std::shared_ptr<TPosition> fPosition;
  uint64_t fInstance;
  uint32_t fControlTimeoutMs = kDefaultControlTimeoutMs;  // guarded by the bus lock
};

class TSimWinUsb : public TWinUsb {
 public:
  explicit TSimWinUsb(std::shared_ptr<TBus> bus) : fBus(std::move(bus)) {}
  std::unique_ptr<TWinUsbInterface> Initialize(TDeviceFile& file, uint32_t& error) override;

 private:
  std::shared_ptr<TBus> fBus;
};

}  // namespace tirlo::sim
