#pragma once
// An environment for runs on the simulator and for tests: a chosen data
// folder and OS release, a tick count that can be set (else the simulated
// time's, while one is active), and the newest lines of the debug output.
// Any thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace tirlo::sim {

// Debug lines kept unless told otherwise.
inline constexpr size_t kDefaultDebugLineLimit = 1024;

class TSimEnvironment : public TEnvironment {
 public:
  explicit TSimEnvironment(std::filesystem::path dataFolder = {}, TWinVer release = TWinVer::WIN7);

  void SetLocalDataFolder(std::filesystem::path folder);
  void SetOsRelease(TWinVer release);
  // A fixed tick count; nothing: the real one.
  void SetTickCount(std::optional<uint32_t> ticks);
  // The newest debug lines, oldest first.
  std::vector<std::string> DebugLines() const;
  // How many debug lines were written in all.
  uint64_t DebugLineCount() const;
  // Keeps the newest `limit` lines (0: none); nothing: every line.
  void SetDebugLineLimit(std::optional<size_t> limit);

  std::filesystem::path LocalDataFolder() override;
  uint32_t TickCount() override;
  void DebugOutput(std::string_view text) override;
  TWinVer OsRelease() override;

 private:
  mutable std::mutex fMutex;
  std::filesystem::path fFolder;
  TWinVer fRelease;
  std::optional<uint32_t> fTicks;
  std::deque<std::string> fDebugLines;
  std::optional<size_t> fDebugLineLimit = kDefaultDebugLineLimit;
  uint64_t fDebugLineCount = 0;
  std::unique_ptr<TEnvironment> fSystem = CreateSystemEnvironment();
};

}  // namespace tirlo::sim
