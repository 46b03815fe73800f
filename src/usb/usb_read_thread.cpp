/*
 * Runs one read at a time on a device handle, waiting for its completion or a stop request, and
 * passes what arrives to the device object. Execute owns the loop: AwaitRead finishes a read that
 * went pending, Deliver clears the error state and hands the block over, and an error either ends
 * the loop or is retried after a back-off. Stop sets Stopped before it sets hStop, so a loop woken
 * by the event sees the flag.
 */
#include "usb/usb_read_thread.h"

#include "platform/win_error.h"
#include "usb/usb_device.h"

namespace tirlo {

TUsbReadThread::TUsbReadThread(TUsbDevice& Device, uint32_t SingleBufferSize)
    : fDevice(Device), fBufferSize(SingleBufferSize) {}

// Stops here because the worker uses fBuffer, o and hStop, which are already gone when the base
// destructor runs.
TUsbReadThread::~TUsbReadThread() { TUsbReadThread::Stop(); }

void TUsbReadThread::Stop() {
  TWorkerThread::Stop();
  hStop.Set();
  Wait();
}

uint32_t TUsbReadThread::Execute() {
  TDeviceFile* file = fDevice.Handle();
  if (!file) return 0;
  fBuffer.assign(fBufferSize, 0);
  TEvent readDone(true, false);
  o.Event = &readDone;
  // A Stop that set the event before this reset has already set Stopped, so the loop test below
  // still catches it.
  hStop.Reset();
  TWaitable* const waitList[] = {&readDone, &hStop};
  bool pending = false;
  bool end = false;
  while (!Stopped() && !end) {
    o.Prepare();
    readDone.Reset();
    uint32_t error = file->Read(fBuffer, wasRead, &o);
    if (error == kErrorSuccess) {
      Deliver(wasRead);
      continue;
    }
    pending = error == kErrorIoPending;
    if (Stopped() || end) break;
    fLastError = error;
    if (pending && !AwaitRead(waitList, pending, end)) break;
    if (fLastError == kErrorSuccess) continue;
    if (EndsReader(fLastError)) {
      end = true;
    } else if (!BackOff(++fFailures)) {
      break;
    }
  }
  // The buffer stays until a read still pending has completed.
  if (pending) {
    // o points to the local readDone, so the function must not return while the read can still
    // signal it.
    file->CancelIo();
    uint32_t ignored = 0;
    GetOverlappedResult(o, ignored, true);
  }
  o.Event = nullptr;
  fBuffer.clear();
  fBuffer.shrink_to_fit();
  return 0;
}

bool TUsbReadThread::AwaitRead(std::span<TWaitable* const> waitList, bool& pending, bool& end) {
  const uint32_t result = WaitForAny(waitList, kInfinite);
  if (Stopped() || end) return false;
  if (result == kWaitObject0) {
    const uint32_t error = GetOverlappedResult(o, wasRead, false);
    pending = false;
    if (error == kErrorSuccess) {
      Deliver(wasRead);
      return true;
    }
    fLastError = error;
  } else if (result == kWaitObject0 + 1 || result == kWaitFailed) {
    return false;  // stop event; a failed wait would leave the read pending
  }
  return true;
}

bool TUsbReadThread::EndsReader(uint32_t error) {
  switch (error) {
    case kErrorInvalidFunction:  // no driver that streams behind the handle
    case kErrorFileNotFound:
    case kErrorInvalidHandle:
    case kErrorDeviceRemoved:
      return true;
    default:
      return false;
  }
}

void TUsbReadThread::Deliver(uint32_t count) {
  fLastError = kErrorSuccess;
  fFailures = 0;
  if (count == 0) return;
  if (fDevice.SynchronizeThread()) {
    // The reader waits, so the main thread can read straight from fBuffer.
    SyncCall(reinterpret_cast<uintptr_t>(fBuffer.data()), count, [this](TThreadCall& call) {
      fDevice.DataReceived({reinterpret_cast<const uint8_t*>(call.A), static_cast<std::size_t>(call.B)});
    });
    return;
  }
  // The next read reuses fBuffer, perhaps before the queued call runs, so the call carries its own
  // copy.
  std::vector<uint8_t> block(fBuffer.begin(), fBuffer.begin() + count);
  AsyncCall(0, count, [this](TThreadCall& call) { fDevice.DataReceived(call.Block); }, std::move(block));
}

}  // namespace tirlo
