#pragma once
// The lock and condition the seam's waitable objects, threads and message
// queues are built on. Windows has its own light ones (slim reader/writer
// lock, condition variable) that wake much faster than the POSIX-threads
// layer std::mutex and std::condition_variable go through there.
#ifdef _WIN32
#include "platform/win32/win32_sync_primitives.h"
#else
#include <condition_variable>
#include <mutex>

namespace tirlo::detail {
using TLock = std::mutex;
using TCondition = std::condition_variable;
}  // namespace tirlo::detail
#endif
