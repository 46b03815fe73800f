/*
 * Plays a scenario against the simulated machine: it plugs devices, then carries out plugs,
 * unplugs, controller changes, quits and restarts at their times or after log lines. Start() and
 * LineLogged() feed a queue of due times, Tick() empties it from a window timer, and Perform()
 * does the work. Actions are known by their index in fScenario.Actions, which fDue and fLineCounts
 * share, so that list must not change once the constructor is done. Controller changes that come
 * too early go back into the queue.
 */
#include "sim/scenario/scenario_run.h"

#include <fmt/format.h>

#include <system_error>

#include "firmware/gost_key_material.h"
#include "platform/embedded_resource.h"
#include "platform/platform.h"
#include "platform/simulated_time.h"
#include "platform/secure_random.h"
#include "sim/scenario/controller_frame.h"
#include "sim/scenario/network_targets.h"

namespace tirlo::sim {
namespace {

constexpr uintptr_t kTickTimer = 1;
// Queued actions are looked at only on a tick, so they run up to about this much late. It is also
// the pause before a controller change is tried again.
constexpr uint32_t kTickMs = 5;

// A new, empty folder under the system's temporary folder.
std::filesystem::path MakeTemporaryFolder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = ".";
  // create_directory returns false for a name that already exists, so a folder left by another run
  // is never taken over; the next attempt draws six new random bytes (12 hexadecimal digits).
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<uint8_t, 6> random{};
    SecureRandomBytes(random);
    std::string name = "tirlo-sim-";
    for (uint8_t b : random) name += fmt::format("{:02x}", b);
    if (std::filesystem::create_directory(base / name, error)) return base / name;
  }
  throw TScenarioError(fmt::format("cannot create a temporary data folder in \"{}\"", base.string()));
}

}  // namespace

// The parameter is moved from in the initializer list, so everything after it must read fScenario.
// fEnvironment may use it there because fScenario is declared first.
TScenarioRun::TScenarioRun(TScenario scenario)
    : fScenario(std::move(scenario)), fEnvironment({}, fScenario.OsRelease) {
  if (fScenario.DataFolder.empty()) {
    fDataFolder = MakeTemporaryFolder();
    fTemporary = true;
  } else {
    // A folder that cannot be made is left to the updater to report.
    fDataFolder = fScenario.DataFolder;
    std::error_code error;
    std::filesystem::create_directories(fDataFolder, error);
  }
  fEnvironment.SetLocalDataFolder(fDataFolder);
  fMachine.SetWinUsbInstalled(fScenario.WinUsbInstalled);
  // Nothing in a run reads back the requests or the debug lines, so none
  // are kept, however long the run goes on.
  fMachine.SetRecordLimit(0);
  fEnvironment.SetDebugLineLimit(0);
  // Devices plugged in at a time are plugged by actions of their own.
  for (const TScenarioDevice& device : fScenario.Devices) {
    if (!device.PlugAtMs) continue;
    TScenarioAction plug;
    plug.Kind = TScenarioActionKind::Plug;
    plug.Device = device.Id;
    plug.AtMs = device.PlugAtMs;
    fScenario.Actions.push_back(plug);
  }
  // Sized only after the timed plugs have been appended, since LineLogged() indexes the counters
  // with the action's own index.
  fLineCounts.assign(fScenario.Actions.size(), 0);
}

TScenarioRun::~TScenarioRun() {
  // The window goes first: its callback captures this run, and no tick may arrive while the folder
  // and the members are being taken down.
  fWindow.reset();
  if (fTemporary) {
    std::error_code error;
    std::filesystem::remove_all(fDataFolder, error);
  }
}

void TScenarioRun::Start() {
  // Must be set before the actions are scheduled, because Schedule() counts their AtMs from it.
  fStart = SeamNow();
  fWindow = Messages().CreateWindow([this](uint32_t msg, uintptr_t wParam, intptr_t) {
    if (msg == kWmTimer && wParam == kTickTimer) Tick();
    return intptr_t{0};
  });
  for (const TScenarioDevice& device : fScenario.Devices) {
    if (device.PlugAtStart) Plug(device);
  }
  // Even an action at 0 ms is only queued here; it runs on the first tick, after the devices
  // present at the start are plugged.
  for (size_t i = 0; i < fScenario.Actions.size(); ++i) {
    if (fScenario.Actions[i].AtMs) Schedule(i, *fScenario.Actions[i].AtMs);
  }
  fWindow->SetTimer(kTickTimer, kTickMs);
}

void TScenarioRun::LineLogged(std::string_view line) {
  for (size_t i = 0; i < fScenario.Actions.size(); ++i) {
    const TScenarioAction& action = fScenario.Actions[i];
    if (!action.AfterLine || *action.AfterLine != line) continue;
    // The count goes on past the wanted occurrence, so the action fires once. With Occurrence 2,
    // the first line gives 1 and is skipped, the second gives 2 and fires, the third gives 3 and
    // is skipped.
    if (++fLineCounts[i] != action.Occurrence) continue;
    // Device actions without a delay happen at once, between the line and
    // whatever the updater does next.
    bool now = action.DelayMs == 0 && action.Kind != TScenarioActionKind::Quit &&
               action.Kind != TScenarioActionKind::Restart;
    // Quit and Restart take the queue even without a delay, so their callbacks run from a tick and
    // not inside the call that logged the line.
    if (now) Perform(i);
    else Schedule(i, action.DelayMs);
  }
}

void TScenarioRun::Schedule(size_t action, uint32_t delayMs) {
  // Timed actions count from the start of the run, the others from now: AtMs 200 is due 200 ms
  // after fStart, while a 50 ms delay after a line logged at 1000 ms is due at 1050 ms.
  TClock::time_point base = fScenario.Actions[action].AtMs ? fStart : SeamNow();
  fDue.push_back({base + std::chrono::milliseconds(delayMs), action});
}

void TScenarioRun::Tick() {
  TClock::time_point now = SeamNow();
  // Due entries are taken out of fDue before any of them runs, because Perform() may append to
  // fDue and would upset a loop over it. Actions due on the same tick run in the order they were
  // queued, not by their due time.
  std::vector<size_t> ready;
  std::erase_if(fDue, [&](const TDue& due) {
    if (due.At > now) return false;
    ready.push_back(due.Action);
    return true;
  });
  for (size_t action : ready) Perform(action);
}

void TScenarioRun::Perform(size_t index) {
  const TScenarioAction& action = fScenario.Actions[index];
  auto position = Position(action.Device);
  switch (action.Kind) {
    case TScenarioActionKind::Plug:
      // A device never plugged before gets its model, faults and rules from Plug(). A known one
      // that is absent returns to its old position, and one still present is left alone.
      if (!position) {
        if (const TScenarioDevice* device = FindDevice(action.Device)) Plug(*device);
      } else if (!position->Present()) {
        position->Replug();
      }
      break;
    case TScenarioActionKind::Unplug:
      if (position) position->Unplug();
      break;
    case TScenarioActionKind::Replug:
      if (position) position->Replug();
      break;
    case TScenarioActionKind::Quit:
      if (OnQuit) OnQuit(action.ExitCode);
      break;
    case TScenarioActionKind::Restart:
      if (OnRestart) OnRestart();
      break;
    // The retry is queued directly, as Schedule() would count from the start of the run for an
    // action that has AtMs.
    case TScenarioActionKind::AttachFrame:
    case TScenarioActionKind::DetachFrame:
    case TScenarioActionKind::AttachTarget:
    case TScenarioActionKind::DetachTarget:
    case TScenarioActionKind::CutTargetPower:
    case TScenarioActionKind::Overcharge:
      // A controller on its way between its firmware and its USB bootloader
      // takes the change when it is back.
      if (!ChangeController(action, position.get()))
        fDue.push_back({SeamNow() + std::chrono::milliseconds(kTickMs), index});
      break;
  }
}

// False while the controller is re-enumerating; a change that makes no
// difference (no frame to take off, a frame already on, a target without
// power) counts as done, and so does one for a controller never plugged in.
bool TScenarioRun::ChangeController(const TScenarioAction& action, TSimDevice* position) {
  // Returning false here would have the action retried on every tick for as long as the controller
  // stays unplugged for the first time.
  if (!position) return true;
  if (!position->Model()) return false;
  switch (action.Kind) {
    case TScenarioActionKind::DetachFrame: DetachFrame(*position); break;
    case TScenarioActionKind::AttachFrame: AttachFrame(*position, action.Frame); break;
    case TScenarioActionKind::AttachTarget: AttachTarget(*position, action.TargetIndex, action.Target); break;
    case TScenarioActionKind::DetachTarget: DetachTarget(*position, action.TargetIndex); break;
    case TScenarioActionKind::CutTargetPower: CutTargetPower(*position, action.TargetIndex); break;
    case TScenarioActionKind::Overcharge: Overcharge(*position); break;
    default: break;
  }
  return true;
}

std::shared_ptr<TSimDevice> TScenarioRun::Plug(const TScenarioDevice& device) {
  auto rules = std::make_shared<TDeviceRules>();
  rules->UnplugAfterBlocks = device.UnplugAfterBlocks;
  rules->RefuseCalibrationRestore = device.RefuseCalibrationRestore;
  rules->UnplugAfterFrameBlocks = device.UnplugAfterFrameBlocks;
  rules->DetachFrameAfterBlocks = device.DetachFrameAfterBlocks;
  rules->UnplugAfterTargetBlocks = device.UnplugAfterTargetBlocks;
  rules->DetachTargetAfterBlocks = device.DetachTargetAfterBlocks;
  // The model goes in wrapped together with its rules, so code that needs the concrete model type
  // has to unwrap it with InnerModel() first.
  auto model = std::make_unique<TWatchedModel>(CreateDeviceModel(device.State), rules);
  auto position = fMachine.Plug(std::move(model), device.Plug);
  for (const TFault& fault : device.Faults) position->AddFault(fault);
  fPositions[device.Id] = position;
  return position;
}

const TScenarioDevice* TScenarioRun::FindDevice(std::string_view id) const {
  for (const TScenarioDevice& device : fScenario.Devices) {
    if (device.Id == id) return &device;
  }
  return nullptr;
}

std::shared_ptr<TSimDevice> TScenarioRun::Position(std::string_view id) const {
  // The map's transparent comparison lets a string_view be looked up without building a string.
  auto it = fPositions.find(id);
  return it == fPositions.end() ? nullptr : it->second;
}

namespace {

std::span<const uint8_t> Resource(std::string_view name) {
  auto bytes = FindEmbeddedResource(name);
  return bytes ? *bytes : std::span<const uint8_t>();
}

}  // namespace

std::unique_ptr<TScenarioRun> MakeEmbeddedScenarioRun(const std::string& name) {
  TFactoryKeys keys;
  try {
    keys.Key = GOSTKeyFromBytes(Resource("SIMFACTORYKEY"));
    keys.Table = GOSTTableFromBytes(Resource("SIMFACTORYTABLE"));
  } catch (const std::exception& e) {
    throw TScenarioError(fmt::format("the simulator's factory key material is missing: {}", e.what()));
  }
  // The built-in name wins over a file called "demo"; such a file is still reached by a path such
  // as "./demo".
  if (name == "demo") {
    auto text = Resource("SCENARIODEMO");
    std::string_view json(reinterpret_cast<const char*>(text.data()), text.size());
    return std::make_unique<TScenarioRun>(ParseScenario(json, keys));
  }
  return std::make_unique<TScenarioRun>(LoadScenarioFile(name, keys));
}

}  // namespace tirlo::sim
