#pragma once
// A scenario: the simulated machine a run starts with and what happens to it
// while the updater runs (devices plugged and unplugged at a time or after a
// log line, faults, when to quit). Read from a JSON file; docs/scenarios.md
// describes the format.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/win_ver.h"
#include "firmware/signature_crypto.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"

namespace tirlo::sim {

// A scenario that cannot be read; the text says what and where.
class TScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One simulated device and how it is plugged in.
struct TScenarioDevice {
  std::string Id;
  TDeviceState State;
  TPlugOptions Plug;
  // Plugged in when the run starts, or this many ms later; never when unset
  // and PlugAtStart is false (an action plugs it).
  bool PlugAtStart = true;
  std::optional<uint32_t> PlugAtMs;
  std::vector<TFault> Faults;
  // The device leaves the bus right after this many flash blocks have been
  // written to its bootloader (once).
  std::optional<uint32_t> UnplugAfterBlocks;
  // The sensor refuses every calibration block written to it.
  bool RefuseCalibrationRestore = false;
  // A target controller leaves the bus / its frame is taken off right after
  // this many blocks have been written to the frame's bootloader (once).
  std::optional<uint32_t> UnplugAfterFrameBlocks;
  std::optional<uint32_t> DetachFrameAfterBlocks;
  // A network controller leaves the bus right after this many blocks have
  // been written to its target bootloaders; a target leaves it after this
  // many of its own (each once).
  std::optional<uint32_t> UnplugAfterTargetBlocks;
  std::map<uint8_t, uint32_t> DetachTargetAfterBlocks;
};

enum class TScenarioActionKind {
  Plug,
  Unplug,
  Replug,
  Quit,
  Restart,
  AttachFrame,
  DetachFrame,
  AttachTarget,
  DetachTarget,
  CutTargetPower,
  Overcharge,
};

// Something that happens during the run: at a time after the start, or
// (DelayMs) after the given log line has been shown for the Nth time.
struct TScenarioAction {
  TScenarioActionKind Kind = TScenarioActionKind::Quit;
  std::string Device;  // for the device actions (all but Quit and Restart)
  // For AttachFrame: a new frame; nothing: the frame last taken off.
  std::optional<TFrameState> Frame;
  // For the target actions: the bus index, and for AttachTarget a new
  // target (nothing: the one last taken off there).
  uint8_t TargetIndex = 0;
  std::optional<TNetworkTargetState> Target;
  std::optional<uint32_t> AtMs;
  std::optional<std::string> AfterLine;
  uint32_t Occurrence = 1;
  uint32_t DelayMs = 0;
  int ExitCode = 0;  // for Quit: 0 lets the program choose its own status
};

struct TScenario {
  std::string Name;
  std::string Description;
  TWinVer OsRelease = TWinVer::WIN7;
  // The folder that stands for the user's local application-data folder;
  // empty: a fresh temporary folder for the run.
  std::filesystem::path DataFolder;
  bool WinUsbInstalled = true;
  // Public keys (130 hexadecimal digits) the run trusts besides the build's
  // to sign a fetched firmware set; for the run's own data folder only.
  std::vector<TPublicKey> TrustedKeys;
  std::vector<TScenarioDevice> Devices;
  std::vector<TScenarioAction> Actions;
};

// The factory key material every simulated bootloader carries.
struct TFactoryKeys {
  TGOSTKey Key{};
  TGOSTTable Table{};
};

// Reads a scenario; relative data folders are taken from `baseFolder`.
// Throws TScenarioError.
TScenario ParseScenario(std::string_view jsonText, const TFactoryKeys& keys,
                        const std::filesystem::path& baseFolder = {});
TScenario LoadScenarioFile(const std::filesystem::path& file, const TFactoryKeys& keys);

// The release named by `text`: "WIN7", "WIN81", "WS2012", ... or its display
// name ("Windows 8.1").
std::optional<TWinVer> WinVerFromText(std::string_view text);

}  // namespace tirlo::sim
