#pragma once
// An environment for runs on the simulator and for tests: a chosen data
// folder and OS release, a tick count that can be set, and the debug output
// kept as lines. Any thread.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace tirlo::sim {

class TSimEnvironment : public TEnvironment {
 public:
  explicit TSimEnvironment(std::filesystem::path dataFolder = {}, TWinVer release = TWinVer::WIN7);

  void SetLocalDataFolder(std::filesystem::path folder);
  void SetOsRelease(TWinVer release);
  // A fixed tick count; nothing: the real one.
  void SetTickCount(std::optional<uint32_t> ticks);
  std::vector<std::string> DebugLines() const;

  std::filesystem::path LocalDataFolder() override;
  uint32_t TickCount() override;
  void DebugOutput(std::string_view text) override;
  TWinVer OsRelease() override;

 private:
  mutable std::mutex fMutex;
  std::filesystem::path fFolder;
  TWinVer fRelease;
  std::optional<uint32_t> fTicks;
  std::vector<std::string> fDebugLines;
  std::unique_ptr<TEnvironment> fSystem = CreateSystemEnvironment();
};

}  // namespace tirlo::sim
