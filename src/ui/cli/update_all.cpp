#include "ui/cli/update_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/simulated_time.h"
#include "ui/cli/carrier_paths.h"
#include "ui/cli/device_listing.h"
#include "ui/common/exit_codes.h"
#include "ui/cli/group_updater.h"
#include "ui/cli/interrupt_signal.h"
#include "ui/cli/update_reporter.h"

namespace tirlo {
namespace {

using TClock = std::chrono::steady_clock;

constexpr uintptr_t kPollTimer = 1;
constexpr uint32_t kPollMs = 50;
// How long a switched device may take to come back before another worker
// may switch its own.
constexpr std::chrono::seconds kGateDeadline{30};

// Runs the workers side by side until all are done, Ctrl-C, the time
// allowed ends or the scenario quits; the status that stopped them (0 when
// they all finished).
int RunWorkers(std::vector<std::unique_ptr<TGroupWork>>& works, const TUpdateAllOptions& o,
               sim::TScenarioRun* scenario) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& work : works) {
    work->Stop = &stop;
    // Under simulated time each worker holds a share of it from the start.
    threads.emplace_back([&work = *work, share = TTimeShare::Take()]() mutable {
      share.Bind();
      RunGroup(work);
    });
  }
  TClock::time_point deadline = SeamNow() + std::chrono::milliseconds(o.TimeoutMs);
  auto window = Messages().CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) {
    if (msg != kWmTimer) return intptr_t{0};
    bool done = std::ranges::all_of(works, [](const auto& w) { return w->Done.load(); });
    if (done) Messages().Quit(kExitOk);
    else if (InterruptRequested()) Messages().Quit(kExitInterrupted);
    else if (o.TimeoutMs > 0 && SeamNow() > deadline) Messages().Quit(kExitTimeout);
    return intptr_t{0};
  });
  if (scenario) scenario->OnQuit = [](int code) { Messages().Quit(code == 0 ? kExitOk : code); };
  window->SetTimer(kPollTimer, kPollMs);
  int code = Messages().Run();
  stop = true;
  TTimeOutside joining;
  for (std::thread& thread : threads) thread.join();
  if (scenario) scenario->OnQuit = nullptr;
  return code;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// What arrived during the run and is no planned object is named in the
// summary: paths that were not there at the start are listed.
void NameUnplanned(TUpdatePlan& plan, const TTirloUsbFirmwareCollection& images) {
  std::set<std::string> atStart;
  for (const TUpdateGroup& group : plan.Groups) atStart.insert(Lower(group.Path));
  for (const std::string& path : plan.OtherPaths) atStart.insert(Lower(path));
  AddUnplanned(plan, ListDevices(images, nullptr, Environment().OsRelease(),
                                 [&atStart](const std::string& path) { return !atStart.contains(Lower(path)); }));
}

const char* LeftReason(int code) {
  switch (code) {
    case kExitInterrupted: return "interrupted";
    case kExitTimeout: return "no result within the time allowed";
    default: return "stopped before its turn";
  }
}

}  // namespace

int UpdateAllCommand(const TUpdateAllOptions& o, TCliIo& io, const TTirloUsbFirmwareCollection& images,
                     sim::TScenarioRun* scenario) {
  std::vector<TListedDevice> present = ListDevices(images, nullptr, Environment().OsRelease());
  if (present.empty()) {
    io.Err << "No device present.\n";
    return kExitNoDevice;
  }
  TUpdatePlan plan = MakeUpdatePlan(present, o.Key.has_value());
  if (o.DryRun) {
    if (o.Json) io.Out << UpdateAllJson(plan, false).dump(2) << '\n';
    else io.Out << PlanText(plan);
    return kExitOk;
  }
  TCarrierPaths paths(kGateDeadline);
  for (const std::string& path : plan.OtherPaths) paths.Assign(path, TCarrierPaths::kNobody);
  TUpdateReporter reporter(io.Err, io.ErrIsTerminal);
  std::vector<std::unique_ptr<TGroupWork>> works;
  for (size_t g = 0; g < plan.Groups.size(); ++g) {
    paths.Assign(plan.Groups[g].Path, static_cast<int>(g));
    auto work = std::make_unique<TGroupWork>();
    work->Group = static_cast<int>(g);
    work->Plan = &plan;
    work->Paths = &paths;
    work->Reporter = &reporter;
    work->Settings = o.Settings;
    work->Key = o.Key;
    works.push_back(std::move(work));
  }
  int code = works.empty() ? kExitOk : RunWorkers(works, o, scenario);
  reporter.Close();
  if (code == kExitOk || code == kExitTimeout) NameUnplanned(plan, images);
  for (const auto& work : works) {
    for (size_t i : plan.Groups[work->Group].Objects) {
      TPlanObject& object = plan.Objects[i];
      if (object.Result != TObjectResult::Pending) continue;
      object.Result = TObjectResult::Left;
      object.Reason = work->StartFailed ? "the updater cannot start" : LeftReason(code);
    }
  }
  if (o.Json) io.Out << UpdateAllJson(plan, true).dump(2) << '\n';
  else io.Out << SummaryText(plan);
  // Objects left by the time limit count as not updated.
  if (code != kExitOk && code != kExitTimeout) return code;
  return UpdateAllStatus(plan);
}

}  // namespace tirlo
