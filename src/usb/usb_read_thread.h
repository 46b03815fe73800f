#pragma once
// TUsbReadThread: keeps one overlapped read pending on a device handle and
// hands each received block to the device object on the window's thread.
// A read that fails is issued again after a back-off that grows while the
// failures go on; errors that cannot pass (no streaming driver, handle
// closed, device gone) end the reader.
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/overlapped.h"
#include "platform/sync.h"
#include "usb/worker_thread.h"

namespace tirlo {

class TUsbDevice;

class TUsbReadThread : public TWorkerThread {
 public:
  // Created suspended; reads `SingleBufferSize` bytes at a time.
  TUsbReadThread(TUsbDevice& Device, uint32_t SingleBufferSize);
  // Stops and waits for the reader.
  ~TUsbReadThread() override;

  // Owner's thread: sets Stopped, wakes the reader and waits for its end,
  // servicing its synchronous deliveries meanwhile.
  void Stop() override;

  // Last error seen by the loop; 0 after each delivered block.
  uint32_t LastError() const { return fLastError.load(); }

 protected:
  uint32_t Execute() override;

 private:
  // Waits for the pending read; false when the loop must end.
  bool AwaitRead(std::span<TWaitable* const> waitList, bool& pending, bool& end);
  void Deliver(uint32_t count);
  // Whether `error` ends the reader instead of being retried.
  static bool EndsReader(uint32_t error);

  TUsbDevice& fDevice;
  std::vector<uint8_t> fBuffer;
  uint32_t fBufferSize;
  TOverlapped o;
  TEvent hStop{false, false};
  std::atomic<uint32_t> fLastError{0};
  uint32_t wasRead = 0;
  uint32_t fFailures = 0;  // failed reads in a row
};

}  // namespace tirlo
