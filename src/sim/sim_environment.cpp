/*
 * Holds the folder, OS release and tick count that a run is to see, and records its debug output.
 * One mutex guards all of this state, so setters may be called while other threads read; the
 * getters hand out copies.
 */
#include "sim/sim_environment.h"

#include <chrono>

#include "platform/simulated_time.h"

namespace tirlo::sim {

TSimEnvironment::TSimEnvironment(std::filesystem::path dataFolder, TWinVer release)
    : fFolder(std::move(dataFolder)), fRelease(release) {}

void TSimEnvironment::SetLocalDataFolder(std::filesystem::path folder) {
  std::lock_guard lock(fMutex);
  fFolder = std::move(folder);
}

void TSimEnvironment::SetOsRelease(TWinVer release) {
  std::lock_guard lock(fMutex);
  fRelease = release;
}

void TSimEnvironment::SetTickCount(std::optional<uint32_t> ticks) {
  std::lock_guard lock(fMutex);
  fTicks = ticks;
}

std::vector<std::string> TSimEnvironment::DebugLines() const {
  std::lock_guard lock(fMutex);
  return {fDebugLines.begin(), fDebugLines.end()};
}

uint64_t TSimEnvironment::DebugLineCount() const {
  std::lock_guard lock(fMutex);
  return fDebugLineCount;
}

void TSimEnvironment::SetDebugLineLimit(std::optional<size_t> limit) {
  std::lock_guard lock(fMutex);
  // A lower limit takes effect at once by dropping the oldest lines.
  fDebugLineLimit = limit;
  while (fDebugLineLimit && fDebugLines.size() > *fDebugLineLimit) fDebugLines.pop_front();
  if (fDebugLines.empty()) fDebugLines.shrink_to_fit();
}

std::filesystem::path TSimEnvironment::LocalDataFolder() {
  std::lock_guard lock(fMutex);
  return fFolder;
}

// Under simulated time the tick count is its clock's.
uint32_t TSimEnvironment::TickCount() {
  std::lock_guard lock(fMutex);
  if (fTicks) return *fTicks;
  if (TSimulatedTime* time = TSimulatedTime::Active()) {
    auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(time->Now().time_since_epoch());
    // Cut to 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(sinceStart.count());
  }
  return fSystem->TickCount();
}

// Also passed on as the system passes it (standard error when
// TIRLO_DEBUG_OUTPUT is set).
void TSimEnvironment::DebugOutput(std::string_view text) {
  std::lock_guard lock(fMutex);
  fSystem->DebugOutput(text);
  ++fDebugLineCount;
  // Limit 0 must leave here: the deque is then empty, its size equals the limit, and the next line
  // would pop from an empty deque. The line has already been passed on and counted.
  if (fDebugLineLimit && *fDebugLineLimit == 0) return;
  if (fDebugLineLimit && fDebugLines.size() == *fDebugLineLimit) fDebugLines.pop_front();
  fDebugLines.emplace_back(text);
}

TWinVer TSimEnvironment::OsRelease() {
  std::lock_guard lock(fMutex);
  return fRelease;
}

}  // namespace tirlo::sim
