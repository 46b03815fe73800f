/*
 * Carries out the host's file and WinUSB calls against one bus position, under the bus lock. A
 * handle notes the position's instance number when it is made, and Check compares it later, so a
 * handle goes stale while still sharing the position. Reads that find data complete at once; the
 * rest are queued on the position with the handle as owner, and a cancel, abort or destructor
 * picks them out by that owner. Calls without an overlapped record run the same code through
 * RunSync, which waits after the lock is released.
 */
#include "sim/host_objects.h"

#include <algorithm>

#include "platform/win_error.h"
#include "sim/bus.h"

namespace tirlo::sim {

namespace {

// A call without overlapped record: started with a private one, then waited for.
template <typename Start>
uint32_t RunSync(Start start, uint32_t& transferred) {
  // A queued request keeps the address of ov, so this frame must stay alive until the request is
  // completed.
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  uint32_t result = start(&ov);
  // By now start has returned and dropped the bus lock; waiting with it held would shut out other
  // calls that need it, such as a cancel.
  if (result == kErrorIoPending) result = GetOverlappedResult(ov, transferred, true);
  return result;
}

bool IsStandardGetDeviceDescriptor(const TSetupPacket& s) {
  // 0x80 is a standard device-to-host request to the device and 6 is GET_DESCRIPTOR. Value carries
  // the type in its high byte; the index in the low byte is ignored, so 0x0100 and 0x0101 both
  // match.
  return s.RequestType == 0x80 && s.Request == 6 && (s.Value >> 8) == kUsbDeviceDescriptorType;
}

}  // namespace

// ---- device file (vendor driver) ----

TSimFile::TSimFile(std::shared_ptr<TBus> bus, std::shared_ptr<TPosition> position)
    : fBus(std::move(bus)), fPosition(std::move(position)), fInstance(fPosition->Instance()) {}

TSimFile::~TSimFile() {
  std::lock_guard lock(fBus->Mutex);
  fClosed = true;
  // Queued reads name this file as owner, so they are completed as aborted before it goes; other
  // owners' requests stay queued.
  fPosition->CompletePending([this](const TPending& p) { return p.Owner == this; }, kErrorOperationAborted);
}

uint32_t TSimFile::Check() const {
  if (fClosed) return kErrorInvalidHandle;
  // A file opened at instance 3 fails once the position reports 4; only a newly opened file notes
  // the new number.
  if (fPosition->Instance() != fInstance) return kErrorDeviceRemoved;
  return kErrorSuccess;
}

std::shared_ptr<TPosition> TSimFile::LivePosition() const {
  std::lock_guard lock(fBus->Mutex);
  return Check() == kErrorSuccess ? fPosition : nullptr;
}

uint32_t TSimFile::Read(std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) {
  // The inner call has a record, so it does not come back here, and this outer call holds no lock
  // while it waits.
  if (!ov) return RunSync([&](TOverlapped* o) { return Read(buffer, transferred, o); }, transferred);
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  if (fPosition->Binding() != TBinding::VendorDriver) return kErrorInvalidFunction;
  // Comes after the checks, so a refused call leaves the caller's record untouched.
  ov->Prepare();
  uint32_t count = 0;
  if (fPosition->TakeStream(buffer, count)) {
    transferred = count;
    CompleteOverlapped(*ov, kErrorSuccess, count);
    return kErrorSuccess;
  }
  // The thread id is what CancelIo matches on. The buffer and the record must stay valid until the
  // request is completed.
  fPosition->AddPending(TPending{TPending::TKind::Read, this, ov, std::this_thread::get_id(), buffer});
  return kErrorIoPending;
}

uint32_t TSimFile::IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                             uint32_t& transferred, TOverlapped* ov) {
  if (!ov) return RunSync([&](TOverlapped* o) { return IoControl(code, in, out, transferred, o); }, transferred);
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  if (fPosition->Binding() != TBinding::VendorDriver) return kErrorInvalidFunction;
  ov->Prepare();
  // Counted after the checks but before the driver acts: refused calls do not count, failing
  // requests do.
  fPosition->CountRequest();
  uint32_t count = 0;
  uint32_t status = fPosition->DriverIoControl(code, in, out, count);
  return fPosition->FinishControl(this, ov, status, count, transferred);
}

// Aborts only reads queued by the calling thread; those of other threads on the same file stay.
// The instance is not compared, so it succeeds after a removal too, and also when nothing is
// queued.
uint32_t TSimFile::CancelIo() {
  std::lock_guard lock(fBus->Mutex);
  if (fClosed) return kErrorInvalidHandle;
  auto thread = std::this_thread::get_id();
  fPosition->CompletePending([&](const TPending& p) { return p.Owner == this && p.Thread == thread; },
                             kErrorOperationAborted);
  return kErrorSuccess;
}

// ---- WinUSB ----

std::unique_ptr<TWinUsbInterface> TSimWinUsb::Initialize(TDeviceFile& file, uint32_t& error) {
  auto* simFile = dynamic_cast<TSimFile*>(&file);
  // A file of another device system or another bus, or one whose device has gone, ends up as null
  // and is reported as an invalid handle.
  auto position = simFile && simFile->Bus() == fBus ? simFile->LivePosition() : nullptr;
  if (!position) {
    error = kErrorInvalidHandle;
    return nullptr;
  }
  std::lock_guard lock(fBus->Mutex);
  if (position->Binding() != TBinding::WinUsb) {
    error = kErrorInvalidFunction;
    return nullptr;
  }
  if (position->HeldElsewhere()) {
    error = kErrorBusy;
    return nullptr;
  }
  error = kErrorSuccess;
  // The interface owns its own reads, so neither CancelIo on the file nor the file's destructor
  // aborts them.
  return std::make_unique<TSimWinUsbInterface>(fBus, position);
}

TSimWinUsbInterface::TSimWinUsbInterface(std::shared_ptr<TBus> bus, std::shared_ptr<TPosition> position)
    : fBus(std::move(bus)), fPosition(std::move(position)), fInstance(fPosition->Instance()) {}

TSimWinUsbInterface::~TSimWinUsbInterface() {
  std::lock_guard lock(fBus->Mutex);
  fPosition->CompletePending([this](const TPending& p) { return p.Owner == this; }, kErrorOperationAborted);
}

// A stale WinUSB handle gives kErrorBadCommand where a driver file gives kErrorDeviceRemoved.
uint32_t TSimWinUsbInterface::Check() const {
  return fPosition->Instance() == fInstance ? kErrorSuccess : kErrorBadCommand;
}

bool TSimWinUsbInterface::KnownPipe(uint8_t pipeId, bool inOnly) const {
  if (!fPosition->CurrentModel()) return false;
  auto pipes = fPosition->CurrentModel()->Pipes();
  return std::ranges::any_of(pipes, [&](const TWinUsbPipeInformation& p) {
    // Bit 7 marks an IN endpoint: with inOnly, 0x81 can match but 0x01 cannot, even if the model
    // lists it.
    return p.PipeId == pipeId && (!inOnly || (p.PipeId & 0x80));
  });
}

uint32_t TSimWinUsbInterface::ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> buffer,
                                              uint32_t& transferred) {
  return RunSync(
      [&](TOverlapped* ov) -> uint32_t {
        std::lock_guard lock(fBus->Mutex);
        if (uint32_t e = Check()) return e;
        ov->Prepare();
        fPosition->CountRequest();
        bool in = setup.RequestType & 0x80;
        if (!in && buffer.size() < setup.Length) return kErrorInvalidParameter;
        // OUT data must be there in full, but an IN answer is cut to the smaller size: Length 18
        // with an 8-byte buffer leaves room for 8.
        auto data = buffer.first(std::min<size_t>(setup.Length, buffer.size()));
        uint32_t count = 0, status;
        if (IsStandardGetDeviceDescriptor(setup)) {
          auto d = fPosition->CurrentModel()->DeviceDescriptor();
          count = static_cast<uint32_t>(std::min(d.size(), data.size()));
          std::copy_n(d.begin(), count, data.begin());
          status = kErrorSuccess;
        } else {
          status = fPosition->VendorRequest(setup, data, count);
          // Translated so that a removal during the request reads the same as one found by Check.
          if (status == kErrorDeviceRemoved) status = kErrorBadCommand;
        }
        return fPosition->FinishControl(this, ov, status, count, transferred, fControlTimeoutMs);
      },
      transferred);
}

// Answers directly, without FinishControl, so the control time-out plays no part here.
uint32_t TSimWinUsbInterface::GetDescriptor(uint8_t type, uint8_t index, uint16_t, std::span<uint8_t> out,
                                            uint32_t& transferred) {
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  fPosition->CountRequest();
  if (type != kUsbDeviceDescriptorType || index != 0) return kErrorGenFailure;
  auto d = fPosition->CurrentModel()->DeviceDescriptor();
  transferred = static_cast<uint32_t>(std::min(d.size(), out.size()));
  std::copy_n(d.begin(), transferred, out.begin());
  return kErrorSuccess;
}

uint32_t TSimWinUsbInterface::SetPipePolicy(uint8_t pipeId, uint32_t policy, std::span<const uint8_t> value) {
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  bool knownPolicy = policy >= kShortPacketTerminate && policy <= kRawIo;
  // Pipe 0 is the control pipe and is let through without being looked up among the model's pipes.
  if ((pipeId != 0 && !KnownPipe(pipeId, false)) || !knownPolicy || value.empty()) return kErrorInvalidParameter;
  if (policy != kPipeTransferTimeout) return kErrorSuccess;
  // The time-out is a 32-bit count of milliseconds.
  if (value.size() != 4) return kErrorInvalidParameter;
  // Little-endian: 88 13 00 00 gives 0x1388, 5000 ms. The top byte is widened first because
  // shifting an int of 0x80 or more by 24 would reach the sign bit.
  uint32_t ms = value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24;
  if (pipeId == 0) fControlTimeoutMs = ms;
  return kErrorSuccess;
}

uint32_t TSimWinUsbInterface::QueryInterfaceSettings(uint8_t alternateSetting, TUsbInterfaceDescriptor& descriptor) {
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  if (alternateSetting != 0) return kErrorNoMoreItems;
  // Cleared first, so nothing of the caller's old contents remains beside the endpoint count.
  descriptor = TUsbInterfaceDescriptor{};
  descriptor.bNumEndpoints = static_cast<uint8_t>(fPosition->CurrentModel()->Pipes().size());
  return kErrorSuccess;
}

uint32_t TSimWinUsbInterface::QueryPipe(uint8_t alternateSetting, uint8_t pipeIndex, TWinUsbPipeInformation& pipe) {
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  auto pipes = fPosition->CurrentModel()->Pipes();
  // Lets a host walk the pipes by index until this error: with two pipes, 0 and 1 answer and 2
  // ends the walk.
  if (alternateSetting != 0 || pipeIndex >= pipes.size()) return kErrorNoMoreItems;
  pipe = pipes[pipeIndex];
  return kErrorSuccess;
}

uint32_t TSimWinUsbInterface::ReadPipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& transferred,
                                       TOverlapped* ov) {
  if (!ov) return RunSync([&](TOverlapped* o) { return ReadPipe(pipeId, buffer, transferred, o); }, transferred);
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  if (!KnownPipe(pipeId, true)) return kErrorInvalidParameter;
  // Tested before TakePipe, so a read that is made to fail takes no data from the pipe.
  if (auto error = fPosition->TakePipeFailure(pipeId)) return *error;
  ov->Prepare();
  uint32_t count = 0;
  if (fPosition->TakePipe(pipeId, buffer, count)) {
    transferred = count;
    CompleteOverlapped(*ov, kErrorSuccess, count);
    return kErrorSuccess;
  }
  fPosition->AddPending(TPending{TPending::TKind::PipeRead, this, ov, std::this_thread::get_id(), buffer, pipeId});
  return kErrorIoPending;
}

uint32_t TSimWinUsbInterface::AbortPipe(uint8_t pipeId) {
  std::lock_guard lock(fBus->Mutex);
  // Runs before Check, so queued reads are released even when the handle is stale and the call
  // then returns an error.
  fPosition->CompletePending(
      [&](const TPending& p) { return p.Owner == this && p.Kind == TPending::TKind::PipeRead && p.PipeId == pipeId; },
      kErrorOperationAborted);
  if (uint32_t e = Check()) return e;
  return KnownPipe(pipeId, false) ? kErrorSuccess : kErrorInvalidParameter;
}

uint32_t TSimWinUsbInterface::ResetPipe(uint8_t pipeId) {
  std::lock_guard lock(fBus->Mutex);
  if (uint32_t e = Check()) return e;
  return KnownPipe(pipeId, false) ? kErrorSuccess : kErrorInvalidParameter;
}

}  // namespace tirlo::sim
