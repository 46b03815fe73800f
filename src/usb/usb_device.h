#pragma once
// TUsbDevice: the base of every device object. It opens the device path
// reported by the notifier as a file and optionally runs a reader thread
// that hands unsolicited input to DataReceived on the main thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/device_file.h"
#include "usb/usb_read_thread.h"

namespace tirlo {

class TUsbDeviceInfo;

class TUsbDevice {
 public:
  static constexpr uint32_t kDefaultBufferSize = 10240;

  explicit TUsbDevice(std::string APath);
  explicit TUsbDevice(const TUsbDeviceInfo& ADeviceInfo);
  TUsbDevice(const TUsbDevice&) = delete;
  TUsbDevice& operator=(const TUsbDevice&) = delete;
  // Closes the device. A class that overrides Close or the receiving
  // operations closes in its own destructor, while it is still whole.
  virtual ~TUsbDevice();

  // Opens the device path; false when already open or on failure (LastError).
  // Starts the reader when PollReads is set.
  virtual bool Open();
  // Stops and destroys the reader, closes the handle; LastError becomes 0.
  virtual void Close();
  bool Opened() const { return hDev != nullptr; }

  // One synchronous read of up to BufferSize bytes handed to DataReceived.
  void Poll();

  // Receives one block read from the device, on the main thread. The block
  // is valid during the call; the layer releases it afterwards.
  virtual void DataReceived(std::span<const uint8_t> Block) { (void)Block; }

  const std::string& DevicePath() const { return fDevicePath; }
  // The seam's error number of the last Open, 0 after a success or Close.
  // Requests keep theirs apart (TCustomUsbDevice::LastRequestError).
  uint32_t LastError() const { return fLastError; }
  // The open handle, or null.
  TDeviceFile* Handle() const { return hDev.get(); }
  bool SynchronizeThread() const { return fSynchronizeThread; }
  void SetSynchronizeThread(bool value) { fSynchronizeThread = value; }
  bool PollReads() const { return fPollReads; }
  void SetPollReads(bool value) { fPollReads = value; }
  uint32_t BufferSize() const { return fBufferSize; }
  void SetBufferSize(uint32_t value) { fBufferSize = value; }
  const std::string& ThreadName() const { return fThreadName; }
  void SetThreadName(std::string value) { fThreadName = std::move(value); }
  // The application's handling state of the device (0-5).
  int Tag() const { return fTag; }
  void SetTag(int value) { fTag = value; }
  // The running reader, or null.
  TUsbReadThread* ReaderThread() const { return fThread.get(); }

 protected:
  // Creates and resumes the reader; one per open handle.
  void StartReaderThread();
  // For an Open that fails after the handle was opened (and closed again).
  void SetLastError(uint32_t value) { fLastError = value; }
  bool StartThreadAfterOpen() const { return fStartThreadAfterOpen; }
  void SetStartThreadAfterOpen(bool value) { fStartThreadAfterOpen = value; }
  bool OverlappedIo() const { return fOverlapped; }
  void SetOverlappedIo(bool value) { fOverlapped = value; }

 private:
  std::string fDevicePath;
  uint32_t fLastError = 0;
  bool fOverlapped = true;
  bool fSynchronizeThread = true;
  std::unique_ptr<TDeviceFile> hDev;
  std::unique_ptr<TUsbReadThread> fThread;  // after hDev: ends before the handle closes
  bool fPollReads = true;
  uint32_t fBufferSize = kDefaultBufferSize;
  std::string fThreadName;
  bool fStartThreadAfterOpen = true;
  int fTag = 0;
};

}  // namespace tirlo
