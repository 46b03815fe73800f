#pragma once
// TWinUsbBulkPipeReader: keeps sixteen reads outstanding on one WinUSB IN
// pipe and hands each completed block to a receiver on the window's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/overlapped.h"
#include "platform/sync.h"
#include "platform/winusb.h"
#include "usb/worker_thread.h"

namespace tirlo {

class TWinUsbBulkPipeReader;

// Receives one block of pipe `PipeId`, on the window's thread. The block is
// valid during the call; the layer releases it afterwards.
using TWinUsbPipeReadDataEvent =
    std::function<void(TWinUsbBulkPipeReader* Sender, uint8_t PipeId, std::span<const uint8_t> Buffer)>;

// One outstanding read.
struct TPipeReadRequest {
  std::vector<uint8_t> Buffer;
  uint32_t BufferSize = 0;
  uint8_t Index = 0;
  bool Active = false;
  TEvent Event{true, false};
  TOverlapped o;
  uint32_t LengthTransferred = 0;
};

class TWinUsbBulkPipeReader : public TWorkerThread {
 public:
  static constexpr int kNumberOfRequests = 16;

  // Created suspended. `InterfaceHandle` belongs to the device and outlives
  // the reader.
  TWinUsbBulkPipeReader(TWinUsbInterface& InterfaceHandle, const TWinUsbPipeInformation& PipeInfo,
                        TWinUsbPipeReadDataEvent OnRead, bool SynchronizeThread);
  ~TWinUsbBulkPipeReader() override;

  // Owner's thread: sets Stopped, aborts the pipe (pending reads end with
  // 995) and waits for the reader's end.
  void Stop() override;

  uint8_t PipeId() const { return bPipeID; }
  uint32_t LastError() const { return fLastError.load(); }

 protected:
  uint32_t Execute() override;

 private:
  // Starts a read; false when the reader must end.
  bool Issue(TPipeReadRequest& request);
  // Takes the completed pending read at `slot`; false when the reader must end.
  bool Complete(std::size_t slot);
  // What an error means for the loop: false when the reader must end. An
  // error that may pass is retried after a back-off that grows while the
  // failures go on.
  bool Classify(uint32_t error);
  void Deliver(TPipeReadRequest& request, uint32_t count);

  TWinUsbInterface& hWinUsb;
  uint8_t bPipeID;
  uint16_t fMaxPacketSize;
  std::atomic<uint32_t> fLastError{0};
  TWinUsbPipeReadDataEvent fOnRead;
  bool fSynchronizeThread;
  int fNumberOfRequests = kNumberOfRequests;
  uint32_t fFailures = 0;     // failed reads in a row
  uint32_t fLastFailure = 0;  // the error of the last of them
  // Reads in the order they were issued, and their events in the same order.
  std::vector<TPipeReadRequest*> fPending;
  std::vector<TWaitable*> fPendingEvents;
};

}  // namespace tirlo
