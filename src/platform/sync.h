#pragma once
// Events and waits shaped after the Windows kernel objects: an object is
// signalled or not; waits take a time-out in milliseconds (kInfinite = none).
// All calls may be made from any thread.
#include <cstdint>
#include <memory>
#include <span>

namespace tirlo {

namespace detail {
struct TWaitableCore;
}

// Something a thread can wait for (an event, a thread's end).
class TWaitable {
 public:
  TWaitable(const TWaitable&) = delete;
  TWaitable& operator=(const TWaitable&) = delete;
  virtual ~TWaitable();

  // Blocks until signalled or until `timeoutMs` has passed.
  // kWaitObject0 when signalled, kWaitTimeout otherwise.
  uint32_t Wait(uint32_t timeoutMs);

  detail::TWaitableCore& Core() { return *fCore; }

 protected:
  TWaitable(bool manualReset, bool initialState);
  std::shared_ptr<detail::TWaitableCore> fCore;
};

// CreateEvent: a manual-reset event stays signalled until Reset; an
// auto-reset event lets exactly one wait through and resets itself.
class TEvent : public TWaitable {
 public:
  TEvent(bool manualReset, bool initialState);
  void Set();
  void Reset();
};

// WaitForMultipleObjects with "wait for any": blocks until one of `objects`
// is signalled. Returns kWaitObject0 + index of the first signalled object in
// list order, kWaitTimeout, or kWaitFailed for an empty list or a null entry.
uint32_t WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs);

}  // namespace tirlo
