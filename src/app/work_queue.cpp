/*
 * Keeps waiting keys in arrival order, at most one entry per key, because new entries come in
 * through Push alone, which searches first. Take scans from the front, passing over parked entries
 * and those its callback refuses.
 */
#include "app/work_queue.h"

#include <algorithm>

namespace tirlo {

void TWorkQueue::Push(const TWorkKey& key) {
  auto it = std::find_if(fEntries.begin(), fEntries.end(), [&](const TEntry& e) { return e.Key == key; });
  if (it != fEntries.end()) {
    it->Parked = false;
    // Equality ignores Kind, so this assignment is what brings in the newer Kind.
    it->Key = key;
    return;
  }
  fEntries.push_back({key, false});
}

void TWorkQueue::Park(const TWorkKey& key) {
  Push(key);
  for (TEntry& e : fEntries)
    if (e.Key == key) e.Parked = true;
}

std::optional<TWorkKey> TWorkQueue::Take(const std::function<bool(const TWorkKey&)>& ready) {
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
    if (it->Parked || !ready(it->Key)) continue;
    // Moved out first, since erase destroys the entry.
    TWorkKey key = std::move(it->Key);
    fEntries.erase(it);
    return key;
  }
  return std::nullopt;
}

void TWorkQueue::Drop(const TWorkKey& key) {
  std::erase_if(fEntries, [&](const TEntry& e) { return e.Key == key; });
}

void TWorkQueue::DropController(const TCommonTirloUsbDevice* controller) {
  std::erase_if(fEntries, [&](const TEntry& e) { return e.Key.Controller == controller; });
}

bool TWorkQueue::Contains(const TWorkKey& key) const {
  return std::any_of(fEntries.begin(), fEntries.end(), [&](const TEntry& e) { return e.Key == key; });
}

// Parked entries don't count here, though Contains finds them.
bool TWorkQueue::HasWorkOf(const TCommonTirloUsbDevice* controller) const {
  return std::any_of(fEntries.begin(), fEntries.end(),
                     [&](const TEntry& e) { return !e.Parked && e.Key.Controller == controller; });
}

}  // namespace tirlo
