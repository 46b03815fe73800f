/*
 * Simulates USB devices as the host sees them: a device model is plugged in at a bus position,
 * answers vendor requests there and pushes input to host reads. Requests go through VendorRequest,
 * in driver mode by way of DriverIoControl, and FinishControl reports the result at once or after
 * the latency. Input takes the opposite path: pushes fill fStream or fPipeData, and Deliver
 * matches them with the reads in fPending. The bus lock guards this state and is recursive, so a
 * model can call back into its position during a request. Arrive and Leave bracket a device's time
 * on the bus.
 */
#include "sim/bus.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "platform/win_error.h"

namespace tirlo::sim {

namespace {

constexpr uint32_t kCodeVendorRequest = 0x222000;
constexpr uint32_t kCodeDriverVersion = 0x222204;
constexpr uint32_t kCodeDescriptor = 0x222208;
constexpr uint32_t kCodeLogSize = 0x222214;
constexpr uint32_t kCodeGetLog = 0x222218;
constexpr uint32_t kCodeClearLog = 0x22221C;
constexpr uint32_t kCodeEnableLog = 0x222220;
constexpr uint32_t kCodeDisableLog = 0x222224;
constexpr uint16_t kFirstVersionWithDescriptor = 0x0207;
constexpr uint16_t kFirstVersionWithLog = 0x0217;
constexpr size_t kStreamLimit = 1 << 20;  // bytes the driver keeps while nobody reads
constexpr size_t kPipeTransferLimit = 1 << 14;  // transfers an IN pipe keeps while nobody reads
constexpr size_t kDriverLogLimit = 1 << 16;  // bytes of the driver's log; the oldest go first

// Little-endian: bytes 0x34, 0x12 give 0x1234. The caller makes sure that at + 1 is inside the
// span.
uint16_t Word(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A short `out` truncates the answer instead of failing: an 18-byte descriptor read into 8 bytes
// gives the first 8 and returns 8.
template <typename Bytes>
uint32_t CopyOut(const Bytes& from, std::span<uint8_t> out) {
  size_t n = std::min(from.size(), out.size());
  std::copy_n(from.begin(), n, out.begin());
  return static_cast<uint32_t>(n);
}

}  // namespace

// The scheduler's side takes the lock before running the task, so a task may call Leave or Arrive
// directly. Without a scheduler the task is dropped.
void TBus::After(uint32_t delayMs, std::function<void()> task) {
  if (!Scheduler) return;
  Scheduler->After(delayMs, [this, task = std::move(task)] {
    std::lock_guard lock(Mutex);
    task();
  });
}

void TBus::Announce(uintptr_t event, const TGUID& interfaceClass, const std::string& path) {
  for (TRegistration* r : Registrations) {
    if (!(r->InterfaceClass == interfaceClass)) continue;
    auto record = std::make_shared<TDevBroadcastDeviceInterface>();
    // Counts the characters of the name and its closing null, because the Windows structure ends
    // in the text itself.
    record->Size = static_cast<uint32_t>(sizeof(TDevBroadcastHeader) + sizeof(TGUID) + path.size() + 1);
    record->DeviceType = kDbtDevTypDeviceInterface;
    record->ClassGuid = interfaceClass;
    record->Name = path;
    // Converted to the base type before it becomes a void pointer, so a receiver can cast back to
    // TDevBroadcastHeader and read DeviceType first.
    std::shared_ptr<const TDevBroadcastHeader> header = record;
    r->Window->Post(kWmDeviceChange, event, std::shared_ptr<const void>(header));
  }
}

TPosition::TPosition(std::shared_ptr<TBus> bus, uint32_t number, TPlugOptions options)
    : fBus(std::move(bus)),
      fNumber(number),
      fBinding(options.Binding),
      fHeldElsewhere(options.HeldElsewhere),
      fDriverVersion(options.DriverVersion),
      fLatency(options.LatencyMs),
      fReenumerationDelay(options.ReenumerationDelayMs) {}

TPosition::~TPosition() = default;

// Unlike CurrentModel, this still returns the model after an unplug, because Leave keeps fModel.
// It is null while a re-enumeration delay runs.
TDeviceModel* TPosition::Model() const {
  std::lock_guard lock(fBus->Mutex);
  return fModel.get();
}

bool TPosition::Present() const {
  std::lock_guard lock(fBus->Mutex);
  return fPresent;
}

std::string TPosition::Path() const {
  std::lock_guard lock(fBus->Mutex);
  return fPresent ? fPath : std::string();
}

TBinding TPosition::Binding() const {
  std::lock_guard lock(fBus->Mutex);
  return fBinding;
}

bool TPosition::HeldElsewhere() const {
  std::lock_guard lock(fBus->Mutex);
  return fHeldElsewhere;
}

void TPosition::SetHeldElsewhere(bool held) {
  std::lock_guard lock(fBus->Mutex);
  fHeldElsewhere = held;
}

void TPosition::Unplug(uint32_t delayMs) {
  std::lock_guard lock(fBus->Mutex);
  if (delayMs == 0) {
    Leave();
    return;
  }
  // The weak pointer keeps the waiting task from prolonging the position's life. A replug in the
  // meantime does not cancel the task: whatever is plugged in by then leaves.
  std::weak_ptr<TPosition> self = shared_from_this();
  fBus->After(delayMs, [self] {
    if (auto p = self.lock()) p->Leave();
  });
}

// A null `model` plugs the previous one back in. A present device has to leave first, because
// Arrive ignores a position that is occupied.
void TPosition::Replug(std::unique_ptr<TDeviceModel> model) {
  std::lock_guard lock(fBus->Mutex);
  if (fPresent) Leave();
  Arrive(model ? std::move(model) : std::move(fModel));
}

void TPosition::SetLatency(uint32_t ms) {
  std::lock_guard lock(fBus->Mutex);
  fLatency = ms;
}

void TPosition::SetReenumerationDelay(uint32_t ms) {
  std::lock_guard lock(fBus->Mutex);
  fReenumerationDelay = ms;
}

void TPosition::SetDriverVersion(std::optional<uint16_t> version) {
  std::lock_guard lock(fBus->Mutex);
  fDriverVersion = version;
}

void TPosition::AddFault(const TFault& fault) {
  std::lock_guard lock(fBus->Mutex);
  fFaults.push_back(fault);
}

// Fails the oldest read pending on the pipe right away. With none pending, the error is stored for
// TakePipeFailure; a second call before that replaces it, and Leave discards it.
void TPosition::FailNextPipeRead(uint8_t pipeId, uint32_t error) {
  std::lock_guard lock(fBus->Mutex);
  auto it = std::find_if(fPending.begin(), fPending.end(), [&](const TPending& p) {
    return p.Kind == TPending::TKind::PipeRead && p.PipeId == pipeId;
  });
  if (it == fPending.end()) {
    fPipeFailures[pipeId] = error;
    return;
  }
  TPending p = *it;
  fPending.erase(it);
  CompleteOverlapped(*p.Ov, error, 0);
}

std::vector<TSimDevice::TRecord> TPosition::Received() const {
  std::lock_guard lock(fBus->Mutex);
  return {fReceived.begin(), fReceived.end()};
}

uint64_t TPosition::ReceivedCount() const {
  std::lock_guard lock(fBus->Mutex);
  return fReceivedCount;
}

// No value means unlimited. A lower limit drops the oldest records at once, and 0 keeps none while
// fReceivedCount goes on counting.
void TPosition::SetRecordLimit(std::optional<size_t> limit) {
  std::lock_guard lock(fBus->Mutex);
  fRecordLimit = limit;
  while (fRecordLimit && fReceived.size() > *fRecordLimit) fReceived.pop_front();
  if (fReceived.empty()) fReceived.shrink_to_fit();
}

void TPosition::Record(const TSetupPacket& setup, std::span<const uint8_t> data) {
  ++fReceivedCount;
  if (fRecordLimit && *fRecordLimit == 0) return;
  if (fRecordLimit && fReceived.size() == *fRecordLimit) fReceived.pop_front();
  fReceived.push_back({setup, {data.begin(), data.end()}});
}

uint32_t TPosition::RequestCount() const {
  std::lock_guard lock(fBus->Mutex);
  return fRequestCount;
}

// A push that does not fit is dropped whole, so no packet is cut in the middle: with 1,048,570
// bytes queued, 10 more are lost but 6 still fit.
void TPosition::PushStream(std::span<const uint8_t> bytes) {
  std::lock_guard lock(fBus->Mutex);
  if (!fPresent || fBinding != TBinding::VendorDriver) return;
  if (fStream.size() + bytes.size() > kStreamLimit) return;  // the driver's buffer is full
  fStream.insert(fStream.end(), bytes.begin(), bytes.end());
  Deliver();
}

void TPosition::PushData(std::span<const uint8_t> payload) {
  std::lock_guard lock(fBus->Mutex);
  if (fBinding == TBinding::VendorDriver) {
    PushStream(MakeStreamPacket(kStreamData, payload));
  } else if (auto pipe = FirstInPipe(kUsbdPipeTypeBulk)) {
    PushPipe(*pipe, payload);
  }
}

void TPosition::PushEvent(std::span<const uint8_t> payload) {
  std::lock_guard lock(fBus->Mutex);
  if (fBinding == TBinding::VendorDriver) {
    PushStream(MakeStreamPacket(kStreamEvent, payload));
  } else if (auto pipe = FirstInPipe(kUsbdPipeTypeInterrupt)) {
    PushPipe(*pipe, payload);
  }
}

void TPosition::PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) {
  std::lock_guard lock(fBus->Mutex);
  // Refusing empty transfers keeps every queued block non-empty, which TakePipe relies on to have
  // bytes to hand over.
  if (!fPresent || fBinding != TBinding::WinUsb || bytes.empty()) return;
  auto& queue = fPipeData[pipeId];
  if (queue.size() >= kPipeTransferLimit) return;  // the device's endpoint is full
  queue.emplace_back(bytes.begin(), bytes.end());
  Deliver();
}

// Bit 7 of the pipe id marks an IN pipe, so with the default pipes a bulk search gives 0x81 and
// passes over 0x01.
std::optional<uint8_t> TPosition::FirstInPipe(uint32_t pipeType) const {
  if (!fModel) return std::nullopt;
  for (const auto& p : fModel->Pipes())
    if (p.PipeType == pipeType && (p.PipeId & 0x80)) return p.PipeId;
  return std::nullopt;
}

// Hands queued input to the reads waiting for it, oldest read first.
void TPosition::Deliver() {
  // A read that gets nothing stays in place and the scan goes on, since a later read may wait on
  // another pipe that has data.
  for (auto it = fPending.begin(); it != fPending.end();) {
    uint32_t count = 0;
    bool taken = false;
    if (it->Kind == TPending::TKind::Read) taken = TakeStream(it->Buffer, count);
    if (it->Kind == TPending::TKind::PipeRead) taken = TakePipe(it->PipeId, it->Buffer, count);
    if (!taken) {
      ++it;
      continue;
    }
    // Saved first, because erasing the entry invalidates what `it` refers to.
    TOverlapped* ov = it->Ov;
    it = fPending.erase(it);
    CompleteOverlapped(*ov, 0, count);
  }
}

// Packet borders are not kept: a 69-byte packet read with a 64-byte buffer gives 64 bytes, then 5,
// and that second read may also take the start of the next packet. An empty buffer takes nothing.
bool TPosition::TakeStream(std::span<uint8_t> buffer, uint32_t& count) {
  if (fStream.empty() || buffer.empty()) return false;
  size_t n = std::min(buffer.size(), fStream.size());
  std::copy_n(fStream.begin(), n, buffer.begin());
  fStream.erase(fStream.begin(), fStream.begin() + static_cast<std::ptrdiff_t>(n));
  count = static_cast<uint32_t>(n);
  return true;
}

// One call never joins two transfers. A 100-byte transfer read with 64-byte buffers gives 64, then
// 36, even when another transfer is queued behind it.
bool TPosition::TakePipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& count) {
  auto it = fPipeData.find(pipeId);
  if (it == fPipeData.end() || it->second.empty() || buffer.empty()) return false;
  auto& block = it->second.front();
  size_t n = std::min(buffer.size(), block.size());
  std::copy_n(block.begin(), n, buffer.begin());
  block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  if (block.empty()) it->second.pop_front();
  count = static_cast<uint32_t>(n);
  return true;
}

std::optional<uint32_t> TPosition::TakePipeFailure(uint8_t pipeId) {
  auto it = fPipeFailures.find(pipeId);
  if (it == fPipeFailures.end()) return std::nullopt;
  uint32_t error = it->second;
  fPipeFailures.erase(it);
  return error;
}

// During a request the change is only noted, because the model is still running and its answer has
// to go out first; ApplyDeferred carries it out. A second call in the same request replaces the
// first.
void TPosition::Reenumerate(std::unique_ptr<TDeviceModel> next, std::optional<TBinding> binding) {
  std::lock_guard lock(fBus->Mutex);
  if (fInRequest) {
    fDeferred = TDeferred{std::move(next), binding};
    return;
  }
  DoReenumerate(std::move(next), binding);
}

void TPosition::After(uint32_t delayMs, std::function<void()> task) {
  std::lock_guard lock(fBus->Mutex);
  fBus->After(delayMs, std::move(task));
}

// With a null `next` the device just leaves and fModel stays, so Replug can bring it back.
// Otherwise the old model moves to fRetired, and the binding changes only after Leave.
void TPosition::DoReenumerate(std::unique_ptr<TDeviceModel> next, std::optional<TBinding> binding) {
  Leave();
  if (!next) return;
  if (fModel) fRetired.push_back(std::move(fModel));
  if (binding) fBinding = *binding;
  if (fReenumerationDelay == 0) {
    Arrive(std::move(next));
    return;
  }
  std::weak_ptr<TPosition> self = shared_from_this();
  // std::function needs a copyable callable, which a lambda holding a unique_ptr is not, hence the
  // shared wrapper.
  auto shared = std::make_shared<std::unique_ptr<TDeviceModel>>(std::move(next));
  fBus->After(fReenumerationDelay, [self, shared] {
    if (auto p = self.lock()) p->Arrive(std::move(*shared));
  });
}

void TPosition::ApplyDeferred() {
  if (!fDeferred) return;
  TDeferred d = std::move(*fDeferred);
  fDeferred.reset();
  DoReenumerate(std::move(d.Next), d.Binding);
}

// The order matters: MakePath uses fClass and fInstance, pushes made from Attached need fPresent,
// and the announcement comes last with the finished path. A new instance number gives each arrival
// its own path.
void TPosition::Arrive(std::unique_ptr<TDeviceModel> model) {
  if (fPresent || !model) return;
  fRetired.clear();
  fModel = std::move(model);
  fClass = fModel->InterfaceClass();
  fPresent = true;
  fInstance = fBus->NextInstance++;
  fPath = MakePath();
  fModel->Attached(*this);
  fBus->Announce(kDbtDeviceArrival, fClass, fPath);
}

// fPresent is cleared first, so anything pushed from Detached is dropped. fClass and fPath stay,
// because the removal announcement still names them.
void TPosition::Leave() {
  if (!fPresent) return;
  fPresent = false;
  fInstance = 0;
  fStream.clear();
  fPipeData.clear();
  fPipeFailures.clear();
  // The list is moved out and emptied before anything completes, so no operation can be completed
  // twice. Pipe reads end with 22, the others with 1617.
  std::vector<TPending> pending = std::move(fPending);
  fPending.clear();
  for (const TPending& p : pending)
    CompleteOverlapped(*p.Ov, p.Kind == TPending::TKind::PipeRead ? kErrorBadCommand : kErrorDeviceRemoved, 0);
  if (fModel) fModel->Detached();
  fBus->Announce(kDbtDeviceRemoveComplete, fClass, fPath);
}

// The descriptor stores its ids low byte first, so the high byte is printed first: bytes 8 and 9
// of 0x34, 0x12 give vid_1234. Without a serial, position 3 uses pos3.
std::string TPosition::MakePath() const {
  auto d = fModel->DeviceDescriptor();
  std::string serial = fModel->PathSerial();
  if (serial.empty()) serial = fmt::format("pos{}", fNumber);
  std::string path = fmt::format("\\\\?\\sim#vid_{:02x}{:02x}&pid_{:02x}{:02x}#{}&{}#{}", d[9], d[8], d[11], d[10],
                                 serial, fInstance, fClass.ToString());
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  return path;
}

// Skip counts matching requests to let pass, and Times the hits before the fault is removed; a
// Times of 0 keeps it for good. Skip 2 with Times 1 hits the third match only. A hit ends the
// scan, so later faults do not count that request.
std::optional<TFault> TPosition::MatchFault(uint8_t request) {
  for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
    if (it->Request && *it->Request != request) continue;
    if (it->Skip > 0) {
      --it->Skip;
      continue;
    }
    TFault hit = *it;
    if (it->Times > 0 && --it->Times == 0) fFaults.erase(it);
    return hit;
  }
  return std::nullopt;
}

void TPosition::AppendLog(const TSetupPacket& setup) {
  if (!fLogEnabled) return;
  std::string line = fmt::format("req {:02X} {:04X} {:04X} {}\n", setup.Request, setup.Value, setup.Index, setup.Length);
  fLog.insert(fLog.end(), line.begin(), line.end());
  // Cuts by bytes, not lines, so the oldest remaining line may lose its beginning.
  if (fLog.size() > kDriverLogLimit) fLog.erase(fLog.begin(), fLog.end() - static_cast<std::ptrdiff_t>(kDriverLogLimit));
}

// Recording and logging come before the faults, so failed requests show up too. Faults come before
// the model, which never sees a request that is made to fail or unplug.
uint32_t TPosition::VendorRequest(const TSetupPacket& setup, std::span<uint8_t> data, uint32_t& count) {
  bool in = setup.RequestType & 0x80;
  Record(setup, in ? std::span<const uint8_t>() : std::span<const uint8_t>(data));
  AppendLog(setup);
  auto fault = MatchFault(setup.Request);
  if (fault && fault->Kind == TFault::TKind::Unplug) {
    Leave();
    return kErrorDeviceRemoved;
  }
  if (fault && fault->Kind == TFault::TKind::Fail) return kErrorGenFailure;
  if (!fModel->AcceptsRequest(setup)) return kErrorGenFailure;
  // While this is set, Reenumerate defers, so fModel is not replaced under its own call.
  fInRequest = true;
  auto answered = fModel->ControlRequest(setup, data);
  fInRequest = false;
  fRequestDelay = fModel->TakeRequestDelayMs();
  if (!answered) return kErrorGenFailure;
  // For data sent to the device the count is the full size, whatever the model returned. A Short
  // fault trims only answers, after the model has handled the request.
  count = in ? std::min<uint32_t>(*answered, static_cast<uint32_t>(data.size())) : static_cast<uint32_t>(data.size());
  if (in && fault && fault->Kind == TFault::TKind::Short) count = std::min(count, fault->ShortCount);
  return kErrorSuccess;
}

uint32_t TPosition::DriverIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                    uint32_t& count) {
  uint16_t version = fDriverVersion.value_or(0);
  // A driver without a version fails every such check; version 0x0216 serves the descriptor but
  // not the log.
  auto needs = [&](uint16_t first) { return fDriverVersion && version >= first; };
  switch (code) {
    case kCodeVendorRequest: {
      if (in.size() < 8) return kErrorInvalidParameter;
      // The input starts with the request byte, an unread byte, then value, index and length. 01
      // 00 34 12 00 00 02 00 AA BB sends request 1 with value 0x1234 and the data AA BB.
      TSetupPacket setup{0x40, in[0], Word(in, 2), Word(in, 4), Word(in, 6)};
      if (!out.empty()) {
        setup.RequestType = 0xC0;
        // For reads the output buffer sets the length, and the one in the input is ignored.
        setup.Length = static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF));
        return VendorRequest(setup, out.first(setup.Length), count);
      }
      if (in.size() < 8u + setup.Length) return kErrorInvalidParameter;
      std::vector<uint8_t> data(in.begin() + 8, in.begin() + 8 + setup.Length);
      uint32_t status = VendorRequest(setup, data, count);
      // Nothing is written to `out` for a sent request, so the host is told 0 bytes.
      count = 0;
      return status;
    }
    case kCodeDriverVersion:
      if (!fDriverVersion) return kErrorInvalidFunction;
      if (out.size() < 2) return kErrorInsufficientBuffer;
      out[0] = static_cast<uint8_t>(version);
      out[1] = static_cast<uint8_t>(version >> 8);
      count = 2;
      return kErrorSuccess;
    case kCodeDescriptor: {
      if (!needs(kFirstVersionWithDescriptor)) return kErrorInvalidFunction;
      auto d = fModel->DeviceDescriptor();
      count = CopyOut(d, out);
      return kErrorSuccess;
    }
    case kCodeLogSize:
    case kCodeGetLog:
    case kCodeClearLog:
    case kCodeEnableLog:
    case kCodeDisableLog:
      if (!needs(kFirstVersionWithLog)) return kErrorInvalidFunction;
      if (code == kCodeLogSize) {
        if (out.size() < 8) return kErrorInsufficientBuffer;
        // The size fills the low four bytes, little-endian, and the upper four stay zero: 300
        // bytes of log give 2C 01 and six zeros.
        std::fill(out.begin(), out.begin() + 8, 0);
        auto n = static_cast<uint32_t>(fLog.size());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
        count = 8;
      }
      if (code == kCodeGetLog) count = CopyOut(fLog, out);
      if (code == kCodeClearLog) fLog.clear();
      if (code == kCodeEnableLog) fLogEnabled = true;
      if (code == kCodeDisableLog) fLogEnabled = false;
      return kErrorSuccess;
    default: {
      fInRequest = true;
      auto answered = fModel->DriverRequest(code, in, out);
      fInRequest = false;
      if (!answered) return kErrorInvalidFunction;
      count = std::min<uint32_t>(*answered, static_cast<uint32_t>(out.size()));
      return kErrorSuccess;
    }
  }
}

// Appending keeps fPending in the order of issue, which Deliver and FailNextPipeRead use to find
// the oldest read.
void TPosition::AddPending(TPending pending) {
  pending.Id = fNextPending++;
  fPending.push_back(pending);
}

uint32_t TPosition::FinishControl(const void* owner, TOverlapped* ov, uint32_t status, uint32_t count,
                                  uint32_t& transferred, uint32_t timeoutMs) {
  // The model's extra time is cleared as it is read, so it delays one request only.
  uint32_t latency = fLatency + std::exchange(fRequestDelay, 0);
  // With latency 10, an extra 50 and a time-out of 30, the request ends after 30 ms with 121. A
  // latency equal to the time-out still succeeds.
  if (timeoutMs != 0 && latency > timeoutMs) {
    latency = timeoutMs;
    status = kErrorSemTimeout;
    count = 0;
  }
  // An immediate failure is only returned; `ov` is completed on success alone. A device that has
  // left is not waited for.
  if (latency == 0 || !fPresent) {
    transferred = count;
    if (status == kErrorSuccess && ov) CompleteOverlapped(*ov, status, count);
    ApplyDeferred();
    return status;
  }
  // AddPending gives the entry this same id, as the lock is held. The timer searches by id because
  // fPending may have changed, and a missing entry means the request was already completed, for
  // instance by Leave.
  uint64_t id = fNextPending;
  AddPending(TPending{TPending::TKind::Control, owner, ov, std::this_thread::get_id(), {}, 0, 0, status, count});
  std::weak_ptr<TPosition> self = shared_from_this();
  fBus->After(latency, [self, id] {
    auto p = self.lock();
    if (!p) return;
    auto it = std::find_if(p->fPending.begin(), p->fPending.end(), [&](const TPending& x) { return x.Id == id; });
    if (it == p->fPending.end()) return;
    TPending done = *it;
    p->fPending.erase(it);
    CompleteOverlapped(*done.Ov, done.Status, done.Count);
    p->ApplyDeferred();
  });
  return kErrorIoPending;
}

}  // namespace tirlo::sim
