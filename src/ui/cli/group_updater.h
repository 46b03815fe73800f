#pragma once
// One worker of `update --all`: on its own thread, with its own message loop
// and updater (TForm1 and a terminal view whose log is kept to itself), it
// updates the objects of one carrier group. The thread sees only the device
// paths of its group (TCarrierPaths); every offer of its objects is taken,
// and each object's result goes into the plan as it becomes known.
#include <atomic>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "ui/cli/carrier_paths.h"
#include "ui/cli/update_plan.h"
#include "ui/cli/update_reporter.h"

namespace tirlo {

struct TGroupWork {
  int Group = 0;
  // The worker writes the results of its own group's objects only; others
  // read them once it is done.
  TUpdatePlan* Plan = nullptr;
  TCarrierPaths* Paths = nullptr;
  TUpdateReporter* Reporter = nullptr;
  TAppSettings Settings;
  std::optional<std::string> Key;
  const std::atomic<bool>* Stop = nullptr;  // set by the program to end the worker
  std::atomic<bool> Done{false};
  bool StartFailed = false;
};

// The worker thread's body: returns when every object of the group has a
// result, or once Stop is set.
void RunGroup(TGroupWork& work);

}  // namespace tirlo
