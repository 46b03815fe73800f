#pragma once
// Inside the simulated machine: the bus, its positions and the host I/O
// pending on them. Everything here is guarded by TBus::Mutex.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "sim/machine.h"
#include "sim/scheduler.h"

namespace tirlo::sim {

class TPosition;

struct TRegistration {
  TMessageWindow* Window;
  TGUID InterfaceClass;
};

struct TBus {
  std::recursive_mutex Mutex;
  std::vector<std::shared_ptr<TPosition>> Positions;
  std::vector<TRegistration*> Registrations;
  uint64_t NextInstance = 1;
  uint32_t NextPosition = 1;
  bool WinUsbInstalled = true;
  std::optional<size_t> RecordLimit = kDefaultRecordLimit;  // for positions plugged from now on
  std::unique_ptr<TScheduler> Scheduler = std::make_unique<TScheduler>();

  // Runs `task` with the lock held after `delayMs`, unless the machine is gone.
  void After(uint32_t delayMs, std::function<void()> task);
  void Announce(uintptr_t event, const TGUID& interfaceClass, const std::string& path);
};

// A host operation waiting for the device.
struct TPending {
  enum class TKind { Read, Control, PipeRead };
  TKind Kind;
  const void* Owner;  // the file or WinUSB interface that started it
  TOverlapped* Ov;
  std::thread::id Thread;
  std::span<uint8_t> Buffer;
  uint8_t PipeId = 0;
  uint64_t Id = 0;
  uint32_t Status = 0;  // Control: the result to give when the latency has passed
  uint32_t Count = 0;
};

class TPosition : public TSimDevice, public TDevicePort, public std::enable_shared_from_this<TPosition> {
 public:
  TPosition(std::shared_ptr<TBus> bus, uint32_t number, TPlugOptions options);
  ~TPosition() override;

  // TSimDevice
  TDeviceModel* Model() const override;
  bool Present() const override;
  std::string Path() const override;
  TBinding Binding() const override;
  bool HeldElsewhere() const override;
  void SetHeldElsewhere(bool held) override;
  void Unplug(uint32_t delayMs) override;
  void Replug(std::unique_ptr<TDeviceModel> model) override;
  void SetLatency(uint32_t ms) override;
  void SetReenumerationDelay(uint32_t ms) override;
  void SetDriverVersion(std::optional<uint16_t> version) override;
  void AddFault(const TFault& fault) override;
  void FailNextPipeRead(uint8_t pipeId, uint32_t error) override;
  TDevicePort& Port() override { return *this; }
  std::vector<TRecord> Received() const override;
  uint64_t ReceivedCount() const override;
  void SetRecordLimit(std::optional<size_t> limit) override;
  uint32_t RequestCount() const override;

  // TDevicePort
  void PushStream(std::span<const uint8_t> bytes) override;
  void PushData(std::span<const uint8_t> payload) override;
  void PushEvent(std::span<const uint8_t> payload) override;
  void PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) override;
  void Reenumerate(std::unique_ptr<TDeviceModel> next, std::optional<TBinding> binding) override;
  void After(uint32_t delayMs, std::function<void()> task) override;

  // For the host objects; the caller holds the bus lock.
  void Arrive(std::unique_ptr<TDeviceModel> model);
  void Leave();
  uint64_t Instance() const { return fInstance; }
  const TGUID& InterfaceClass() const { return fClass; }
  TDeviceModel* CurrentModel() const { return fPresent ? fModel.get() : nullptr; }
  std::optional<uint16_t> DriverVersion() const { return fDriverVersion; }
  uint32_t Latency() const { return fLatency; }

  // A vendor request through either transport: 0 with `count`, 31 stalled,
  // 1617 the device left during it.
  uint32_t VendorRequest(const TSetupPacket& setup, std::span<uint8_t> data, uint32_t& count);
  // The vendor driver's I/O control requests.
  uint32_t DriverIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& count);
  // Reads.
  bool TakeStream(std::span<uint8_t> buffer, uint32_t& count);
  bool TakePipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& count);
  std::optional<uint32_t> TakePipeFailure(uint8_t pipeId);
  void CountRequest() { ++fRequestCount; }

  // Completes a control request now, or after the latency through the
  // timer thread (997), then carries out a re-enumeration it asked for. A
  // request held past `timeoutMs` (0: no time-out) fails with 121 then.
  uint32_t FinishControl(const void* owner, TOverlapped* ov, uint32_t status, uint32_t count,
                         uint32_t& transferred, uint32_t timeoutMs = 0);
  void AddPending(TPending pending);
  // Completes the pending operations that `match` selects with `status`.
  template <typename Pred>
  void CompletePending(Pred match, uint32_t status);

 private:
  void Deliver();
  void ApplyDeferred();
  void DoReenumerate(std::unique_ptr<TDeviceModel> next, std::optional<TBinding> binding);
  std::optional<TFault> MatchFault(uint8_t request);
  std::string MakePath() const;
  std::optional<uint8_t> FirstInPipe(uint32_t pipeType) const;
  void AppendLog(const TSetupPacket& setup);
  void Record(const TSetupPacket& setup, std::span<const uint8_t> data);

  std::shared_ptr<TBus> fBus;
  const uint32_t fNumber;
  std::unique_ptr<TDeviceModel> fModel;
  std::vector<std::unique_ptr<TDeviceModel>> fRetired;  // replaced models, kept until the next arrival
  bool fPresent = false;
  uint64_t fInstance = 0;
  std::string fPath;
  TGUID fClass;
  TBinding fBinding;
  bool fHeldElsewhere;
  std::optional<uint16_t> fDriverVersion;
  uint32_t fLatency;
  uint32_t fRequestDelay = 0;  // the model's extra time for the request under way
  uint32_t fReenumerationDelay;
  std::vector<TFault> fFaults;
  std::map<uint8_t, uint32_t> fPipeFailures;
  std::deque<uint8_t> fStream;
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> fPipeData;
  std::vector<TPending> fPending;
  uint64_t fNextPending = 1;
  std::deque<TRecord> fReceived;  // the newest fRecordLimit vendor requests
  std::optional<size_t> fRecordLimit = kDefaultRecordLimit;
  uint64_t fReceivedCount = 0;
  uint32_t fRequestCount = 0;
  bool fLogEnabled = false;
  std::deque<uint8_t> fLog;
  bool fInRequest = false;
  struct TDeferred {
    std::unique_ptr<TDeviceModel> Next;
    std::optional<TBinding> Binding;
  };
  std::optional<TDeferred> fDeferred;
};

template <typename Pred>
void TPosition::CompletePending(Pred match, uint32_t status) {
  std::vector<TPending> done;
  std::erase_if(fPending, [&](const TPending& p) {
    if (!match(p)) return false;
    done.push_back(p);
    return true;
  });
  for (const TPending& p : done) CompleteOverlapped(*p.Ov, status, 0);
}

}  // namespace tirlo::sim
