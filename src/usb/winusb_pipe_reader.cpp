/*
 * Keeps a fixed set of overlapped reads outstanding on one WinUSB pipe and passes completed blocks
 * to a callback. Execute fills the set through Issue, waits for any event and lets Complete take
 * that read off the list, deliver its data and issue it again. Classify decides whether an error
 * ends the loop or is retried after a back-off. fPending and fPendingEvents must stay parallel,
 * since a wait result is used as an index into both.
 */
#include "usb/winusb_pipe_reader.h"

#include <array>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win_error.h"

namespace tirlo {

TWinUsbBulkPipeReader::TWinUsbBulkPipeReader(TWinUsbInterface& InterfaceHandle,
                                             const TWinUsbPipeInformation& PipeInfo,
                                             TWinUsbPipeReadDataEvent OnRead, bool SynchronizeThread)
    : hWinUsb(InterfaceHandle),
      bPipeID(PipeInfo.PipeId),
      fMaxPacketSize(PipeInfo.MaximumPacketSize),
      fOnRead(std::move(OnRead)),
      fSynchronizeThread(SynchronizeThread) {}

TWinUsbBulkPipeReader::~TWinUsbBulkPipeReader() { TWinUsbBulkPipeReader::Stop(); }

void TWinUsbBulkPipeReader::Stop() {
  // Stopped must be set before the abort, otherwise the reader could take the aborted reads for a
  // failure and issue new ones unaware of the stop.
  TWorkerThread::Stop();
  hWinUsb.AbortPipe(bPipeID);
  Wait();
}

namespace {

void SetPolicyOn(TWinUsbInterface& winUsb, uint8_t pipe, uint32_t policy) {
  const std::array<uint8_t, 4> one{1, 0, 0, 0};
  winUsb.SetPipePolicy(pipe, policy, one);
}

}  // namespace

uint32_t TWinUsbBulkPipeReader::Execute() {
  const auto count = static_cast<std::size_t>(fNumberOfRequests);
  // The requests live in this call only, and the system writes into their buffers, so no read may
  // remain pending when it returns.
  auto requests = std::make_unique<TPipeReadRequest[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    requests[i].BufferSize = fMaxPacketSize;
    requests[i].Buffer.assign(fMaxPacketSize, 0);
    requests[i].Index = static_cast<uint8_t>(i);
    requests[i].o.Event = &requests[i].Event;
  }
  fPending.clear();
  fPendingEvents.clear();
  bool end = false;
  SetPolicyOn(hWinUsb, bPipeID, kAutoClearStall);
  SetPolicyOn(hWinUsb, bPipeID, kRawIo);
  hWinUsb.ResetPipe(bPipeID);

  while (!Stopped() && !end) {
    // Normally this fills the set once. It also restarts a request whose read failed to start but
    // may be retried, because such a request stays inactive.
    while (fPending.size() < count && !Stopped() && !end) {
      TPipeReadRequest* next = nullptr;
      for (std::size_t i = 0; i < count && !next; ++i) {
        if (!requests[i].Active) next = &requests[i];
      }
      if (!next) break;
      if (!Issue(*next)) end = true;
    }
    // A read issued just after Stop's abort would not be ended by it. Stopped is already set by
    // then, so this test avoids an endless wait, and the abort after the loop ends that read.
    if (Stopped() || end) break;
    const uint32_t result = WaitForAny(fPendingEvents, kInfinite);
    if (result == kWaitFailed) {
      fLastError = kErrorInvalidHandle;
      end = true;
    } else if (result - kWaitObject0 < fPending.size()) {
      end = !Complete(result - kWaitObject0);
    }
  }

  // Every read still pending ends (995) before its buffer goes.
  hWinUsb.AbortPipe(bPipeID);
  for (TPipeReadRequest* request : fPending) {
    uint32_t ignored = 0;
    GetOverlappedResult(request->o, ignored, true);
  }
  // The lists point into requests, which is freed on return.
  fPending.clear();
  fPendingEvents.clear();
  return 0;
}

bool TWinUsbBulkPipeReader::Issue(TPipeReadRequest& request) {
  request.o.Prepare();
  request.Event.Reset();
  const uint32_t error = hWinUsb.ReadPipe(bPipeID, request.Buffer, request.LengthTransferred, &request.o);
  // A read that completed at once joins the pending list too (its event is
  // set), so that it is delivered after the reads issued before it.
  if (error == kErrorSuccess || error == kErrorIoPending) {
    request.Active = true;
    fPending.push_back(&request);
    fPendingEvents.push_back(&request.Event);
    return true;
  }
  fLastError = error;
  // True here means that the back-off has passed and the loop may go on, not that a read is
  // pending.
  return Classify(error);
}

bool TWinUsbBulkPipeReader::Complete(std::size_t slot) {
  TPipeReadRequest& request = *fPending[slot];
  // Both lists lose the same slot, and Issue appends to both. With reads A, B, C pending,
  // completing A gives B, C, A.
  fPending.erase(fPending.begin() + static_cast<std::ptrdiff_t>(slot));
  fPendingEvents.erase(fPendingEvents.begin() + static_cast<std::ptrdiff_t>(slot));
  request.Active = false;
  const uint32_t error = GetOverlappedResult(request.o, request.LengthTransferred, false);
  if (error == kErrorSuccess) {
    Deliver(request, request.LengthTransferred);
    return Issue(request);
  }
  fLastError = error;
  if (!Classify(error)) return false;
  return Issue(request);
}

bool TWinUsbBulkPipeReader::Classify(uint32_t error) {
  switch (error) {
    case kErrorInvalidFunction:
    case kErrorFileNotFound:
    case kErrorInvalidHandle:
    case kErrorBadCommand:
    case kErrorInvalidParameter:  // not an IN pipe of the interface
    case kErrorOperationAborted:
      return false;
    case kErrorGenFailure: {
      // The pipe is reset before the retry; if that fails too, its error replaces the first one in
      // LastError and the reader ends.
      const uint32_t reset = hWinUsb.ResetPipe(bPipeID);
      if (reset != kErrorSuccess) {
        fLastError = reset;
        return false;
      }
      break;
    }
    default:
      // One line per run of the same error, not one per read.
      if (fFailures == 0 || error != fLastFailure) Environment().DebugOutput("Error " + std::to_string(error));
      break;
  }
  fLastFailure = error;
  return BackOff(++fFailures);
}

void TWinUsbBulkPipeReader::Deliver(TPipeReadRequest& request, uint32_t count) {
  fLastError = kErrorSuccess;
  fFailures = 0;
  if (count == 0 || !fOnRead) return;
  if (fSynchronizeThread) {
    // The buffer can be lent without a copy: the request is issued again only after Deliver
    // returns.
    SyncCall(reinterpret_cast<uintptr_t>(request.Buffer.data()), count, [this](TThreadCall& call) {
      fOnRead(this, bPipeID, {reinterpret_cast<const uint8_t*>(call.A), static_cast<std::size_t>(call.B)});
    });
    return;
  }
  // Complete reissues this request right after queuing, so the queued call needs its own copy of
  // the bytes.
  std::vector<uint8_t> block(request.Buffer.begin(), request.Buffer.begin() + count);
  AsyncCall(0, count, [this](TThreadCall& call) { fOnRead(this, bPipeID, call.Block); }, std::move(block));
}

}  // namespace tirlo
