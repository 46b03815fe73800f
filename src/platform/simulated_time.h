#pragma once
// Simulated time for runs on the simulator. While a TSimulatedTime lives, the
// seam's timers, waits and tick count read its clock instead of the steady
// clock. That clock stands still while any thread of the run works, and
// jumps to the nearest deadline once every one of them waits in the seam. A
// run then takes the time its work takes instead of the time its timers and
// the simulated devices' delays add up to, and which of two deadlines comes
// first no longer depends on how busy the machine is. The updater's
// intervals stay as they are: only the clock they are measured on changes.
// Real runs never create one.
//
// The threads of the run hold a share of it (TTimeShare): the thread that
// creates the time, and every thread started while it is active (the seam's
// threads, the simulator's timer thread, the terminal program's workers). A
// thread blocked outside the seam's waits (joining another) says so with a
// TTimeOutside, or the clock would wait for it for ever.
#include <chrono>
#include <vector>

#include "platform/sync_primitives.h"

namespace tirlo {

using TSeamTime = std::chrono::steady_clock::time_point;

// The time the seam's timers and waits read: the active simulated time, else
// the steady clock. Any thread.
TSeamTime SeamNow();

namespace detail {
struct TWaiter;
}

class TSimulatedTime {
 public:
  // Makes this time the active one, starting at the steady clock's now; the
  // calling thread holds a share until the time ends. One at a time; create
  // it before the threads of the run and end it after them.
  TSimulatedTime();
  ~TSimulatedTime();
  TSimulatedTime(const TSimulatedTime&) = delete;
  TSimulatedTime& operator=(const TSimulatedTime&) = delete;

  // The active simulated time, or null.
  static TSimulatedTime* Active();
  TSeamTime Now();

  // For the seam's waiters (sync.cpp): waits until woken or `deadline` on
  // this clock; false on time-out. A thread without a share waits at most
  // as long in real time as the deadline is away.
  bool Wait(detail::TWaiter& waiter, TSeamTime deadline, bool infinite);
  void Wake(detail::TWaiter& waiter);

 private:
  friend class TTimeShare;
  friend class TTimeOutside;
  struct TEntry;

  void AddWorker();
  void RemoveWorker();
  // With the lock held: when no thread with a share works, moves the clock
  // to the nearest deadline and ends the waits that are due.
  void AdvanceIfIdle();

  detail::TLock fMutex;
  detail::TCondition fCond;
  TSeamTime fNow;
  int fWorking = 0;  // threads with a share not waiting in the seam
  std::vector<TEntry*> fWaiting;
};

// One thread's share of the active simulated time: while its thread holds it
// and does not wait in the seam, the clock stands still. Taken by the thread
// that starts another (so the clock cannot move before the new thread runs)
// and handed to the new one, which binds it. Empty when no time is active.
class TTimeShare {
 public:
  TTimeShare() = default;
  static TTimeShare Take();
  TTimeShare(TTimeShare&& other) noexcept;
  TTimeShare& operator=(TTimeShare&& other) noexcept;
  ~TTimeShare();

  // The calling thread holds the share from now on (until it is released).
  void Bind();

 private:
  void Release();
  TSimulatedTime* fTime = nullptr;
  bool fBound = false;  // its thread holds it
};

// The calling thread waits outside the seam (it joins another thread) for the
// life of the object: the clock may move meanwhile.
class TTimeOutside {
 public:
  TTimeOutside();
  ~TTimeOutside();
  TTimeOutside(const TTimeOutside&) = delete;
  TTimeOutside& operator=(const TTimeOutside&) = delete;

 private:
  TSimulatedTime* fTime = nullptr;
};

}  // namespace tirlo
