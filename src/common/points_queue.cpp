/*
 * Stores measured points under one mutex, so that producer and consumer may run on different
 * threads.
 */
#include "common/points_queue.h"

#include <utility>

namespace tirlo {

void TPointsQueue::Add(const TQueuedPoint_V1& qp) {
  std::lock_guard lock(fCritical);
  fQueue.push_back(qp);
}

int TPointsQueue::Count() const {
  std::lock_guard lock(fCritical);
  return static_cast<int>(fQueue.size());
}

TPointsArray TPointsQueue::Get() {
  std::lock_guard lock(fCritical);
  // Moves the vector out, so no points are copied.
  return std::exchange(fQueue, {});
}

void TPointsQueue::Clear() {
  std::lock_guard lock(fCritical);
  fQueue.clear();
}

}  // namespace tirlo
