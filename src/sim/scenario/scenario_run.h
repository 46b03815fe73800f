#pragma once
// One run of a scenario: the simulated machine and environment it describes,
// the devices plugged in at the start or later, and its actions, carried out
// at their time or after the log line they wait for. The program installs
// Machine() and Environment() with a TPlatformScope, calls Start() on the
// main thread and passes every logged line to LineLogged().
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_loop.h"
#include "sim/machine.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/watched_model.h"
#include "sim/sim_environment.h"

namespace tirlo::sim {

class TScenarioRun {
 public:
  // Prepares the data folder: the scenario's (created when missing) or a
  // fresh temporary one, which the run removes when it ends.
  explicit TScenarioRun(TScenario scenario);
  ~TScenarioRun();
  TScenarioRun(const TScenarioRun&) = delete;
  TScenarioRun& operator=(const TScenarioRun&) = delete;

  TMachine& Machine() { return fMachine; }
  TSimEnvironment& Environment() { return fEnvironment; }
  const TScenario& Scenario() const { return fScenario; }
  const std::filesystem::path& DataFolder() const { return fDataFolder; }
  bool TemporaryDataFolder() const { return fTemporary; }

  // Plugs the devices present at the start and starts the clock. Main
  // thread, with the machine installed.
  void Start();
  // A line the updater has logged; actions waiting for it run now (or after
  // their delay).
  void LineLogged(std::string_view line);

  // The bus position of a scenario device; null before it is first plugged.
  std::shared_ptr<TSimDevice> Position(std::string_view id) const;
  // Plugs a scenario device in for the first time, with its faults and
  // rules, and returns its position.
  std::shared_ptr<TSimDevice> Plug(const TScenarioDevice& device);

  // Raised on the main thread by the actions "quit" and "restart".
  std::function<void(int exitCode)> OnQuit;
  std::function<void()> OnRestart;

 private:
  using TClock = std::chrono::steady_clock;
  struct TDue {
    TClock::time_point At;
    size_t Action;
  };

  void Tick();
  void Schedule(size_t action, uint32_t delayMs);
  void Perform(size_t action);
  bool ChangeController(const TScenarioAction& action, TSimDevice* position);
  const TScenarioDevice* FindDevice(std::string_view id) const;

  TScenario fScenario;
  TMachine fMachine;
  TSimEnvironment fEnvironment;
  std::filesystem::path fDataFolder;
  bool fTemporary = false;
  std::map<std::string, std::shared_ptr<TSimDevice>, std::less<>> fPositions;
  std::vector<uint32_t> fLineCounts;  // per action: how often its line was logged
  std::vector<TDue> fDue;
  TClock::time_point fStart;
  std::unique_ptr<TMessageWindow> fWindow;
};

// The run of a scenario file, or of the built-in "demo", with the factory key
// material the program carries as the resources SIMFACTORYKEY and
// SIMFACTORYTABLE (the demo is SCENARIODEMO). Throws TScenarioError.
std::unique_ptr<TScenarioRun> MakeEmbeddedScenarioRun(const std::string& name);

}  // namespace tirlo::sim
