/*
 * Forwards the lock and the condition variable to the system's calls by treating the one pointer
 * each object holds as the system object itself.
 */
#include "platform/win32/win32_sync_primitives.h"

#include <windows.h>

namespace tirlo::detail {

// The casts below rest on this: a system object of another size would not match the void* member.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
SRWLOCK* Srw(void* p) { return static_cast<SRWLOCK*>(p); }
}  // namespace

void TLock::lock() { AcquireSRWLockExclusive(Srw(&fLock)); }
bool TLock::try_lock() { return TryAcquireSRWLockExclusive(Srw(&fLock)) != 0; }
void TLock::unlock() { ReleaseSRWLockExclusive(Srw(&fLock)); }

void TCondition::notify_one() { WakeConditionVariable(static_cast<CONDITION_VARIABLE*>(static_cast<void*>(&fCond))); }
void TCondition::notify_all() { WakeAllConditionVariable(static_cast<CONDITION_VARIABLE*>(static_cast<void*>(&fCond))); }

void TCondition::SleepFor(TLock& lock, uint32_t ms) {
  // The result is dropped because the waits in the header test their predicate again after every
  // wake or time-out.
  SleepConditionVariableSRW(static_cast<CONDITION_VARIABLE*>(static_cast<void*>(&fCond)), Srw(lock.native_handle()), ms, 0);
}

}  // namespace tirlo::detail
