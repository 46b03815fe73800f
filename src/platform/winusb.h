#pragma once
// The WinUSB functions the USB layer calls, bound at run time: a system
// without the WinUSB library has no TWinUsb (TDeviceSystem::LoadWinUsb
// returns null) and devices go through their vendor driver.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/overlapped.h"

namespace tirlo {

class TDeviceFile;

// WINUSB_SETUP_PACKET / the 8-byte USB setup packet.
struct TSetupPacket {
  uint8_t RequestType = 0;  // bit 7 set: device to host
  uint8_t Request = 0;
  uint16_t Value = 0;
  uint16_t Index = 0;
  uint16_t Length = 0;
};

// USBD_PIPE_TYPE values.
inline constexpr uint32_t kUsbdPipeTypeControl = 0;
inline constexpr uint32_t kUsbdPipeTypeIsochronous = 1;
inline constexpr uint32_t kUsbdPipeTypeBulk = 2;
inline constexpr uint32_t kUsbdPipeTypeInterrupt = 3;

// WINUSB_PIPE_INFORMATION.
struct TWinUsbPipeInformation {
  uint32_t PipeType = 0;
  uint8_t PipeId = 0;  // bit 7 set: IN pipe
  uint16_t MaximumPacketSize = 0;
  uint8_t Interval = 0;
};

// USB_INTERFACE_DESCRIPTOR.
struct TUsbInterfaceDescriptor {
  uint8_t bLength = 9;
  uint8_t bDescriptorType = 4;
  uint8_t bInterfaceNumber = 0;
  uint8_t bAlternateSetting = 0;
  uint8_t bNumEndpoints = 0;
  uint8_t bInterfaceClass = 0xFF;
  uint8_t bInterfaceSubClass = 0;
  uint8_t bInterfaceProtocol = 0;
  uint8_t iInterface = 0;
};

// Pipe policy types (WinUsb_SetPipePolicy).
inline constexpr uint32_t kShortPacketTerminate = 1;
inline constexpr uint32_t kAutoClearStall = 2;
inline constexpr uint32_t kPipeTransferTimeout = 3;
inline constexpr uint32_t kIgnoreShortPackets = 4;
inline constexpr uint32_t kAllowPartialReads = 5;
inline constexpr uint32_t kAutoFlush = 6;
inline constexpr uint32_t kRawIo = 7;

inline constexpr uint8_t kUsbDeviceDescriptorType = 1;

// One WinUSB interface handle. Control transfers come from the main thread;
// pipe readers use the same handle from their threads, so every call may be
// made from any thread. Errors common to all calls: 22 the device is gone,
// 6 the interface was freed.
class TWinUsbInterface {
 public:
  // WinUsb_Free. Owner thread, after the pipe readers have ended. Pending
  // pipe reads complete with 995 before it returns.
  virtual ~TWinUsbInterface() = default;

  // WinUsb_ControlTransfer, synchronous. `buffer` is the data stage (read
  // into for device-to-host, sent otherwise; at most setup.Length bytes are
  // used). Blocks for the transfer. 0 with `transferred` set; 31 the device
  // stalled the request; 121 the pipe's time-out passed; 87 bad arguments.
  virtual uint32_t ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> buffer,
                                   uint32_t& transferred) = 0;

  // WinUsb_GetDescriptor. Blocks for the transfer. 0 with up to out.size()
  // bytes of the descriptor; 31 when the device has no such descriptor.
  virtual uint32_t GetDescriptor(uint8_t type, uint8_t index, uint16_t languageId,
                                 std::span<uint8_t> out, uint32_t& transferred) = 0;

  // WinUsb_SetPipePolicy (pipe 0 = the default control pipe). Never blocks.
  // 0, or 87 for an unknown pipe, policy or value size.
  virtual uint32_t SetPipePolicy(uint8_t pipeId, uint32_t policy, std::span<const uint8_t> value) = 0;

  // WinUsb_QueryInterfaceSettings. Never blocks. 0, or 259 when there is no
  // such alternate setting.
  virtual uint32_t QueryInterfaceSettings(uint8_t alternateSetting,
                                          TUsbInterfaceDescriptor& descriptor) = 0;

  // WinUsb_QueryPipe. Never blocks. 0, or 259 when `pipeIndex` is past the
  // last endpoint of the setting.
  virtual uint32_t QueryPipe(uint8_t alternateSetting, uint8_t pipeIndex,
                             TWinUsbPipeInformation& pipe) = 0;

  // WinUsb_ReadPipe on an IN pipe. With `ov`: 0 completed at once, 997
  // pending (completion through `ov`; read the result with
  // GetOverlappedResult), else the error: 87 not an IN pipe, 31 a failed
  // transfer, 22 device gone. Pending reads complete in the order they were
  // issued, with 995 when the pipe is aborted and 22 when the device leaves.
  // Without `ov` the call blocks until data comes.
  virtual uint32_t ReadPipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& transferred,
                            TOverlapped* ov) = 0;

  // WinUsb_AbortPipe: every pending read of the pipe completes with 995.
  // Never blocks. 0, or 87 for an unknown pipe.
  virtual uint32_t AbortPipe(uint8_t pipeId) = 0;

  // WinUsb_ResetPipe: clears a halt on the pipe. Never blocks. 0 or 87.
  virtual uint32_t ResetPipe(uint8_t pipeId) = 0;
};

// The bound library.
class TWinUsb {
 public:
  virtual ~TWinUsb() = default;

  // WinUsb_Initialize on an open device file. Owner thread; never blocks.
  // The interface, or null with `error`: 1 when the device is not bound to
  // WinUSB, 6 when the file is closed or the device gone, 170 when another
  // program holds the device (on Linux: its interface is claimed).
  virtual std::unique_ptr<TWinUsbInterface> Initialize(TDeviceFile& file, uint32_t& error) = 0;
};

}  // namespace tirlo
