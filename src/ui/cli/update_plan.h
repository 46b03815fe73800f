#pragma once
// The plan of `update --all` and its results: every object present (USB
// devices, frames, network targets), those to update grouped by carrier. A
// group is one USB device that carries no targets, or one controller with
// its frame or its targets: the controller first when it is out of date,
// then its targets one at a time. Groups run side by side.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/serial_number.h"
#include "ui/cli/device_listing.h"

namespace tirlo {

enum class TObjectResult {
  Pending,     // planned, no result yet
  Updated,     // runs the new firmware
  UpToDate,    // already ran the newest firmware
  NoUpdate,    // the embedded set has no image for it
  Failed,      // Reason says why
  LockedNoKey, // locked, and no device key was given
  Usb30Rule,   // newer firmware held back by the USB 3.0 rule
  Left,        // planned but not done (time out, Ctrl-C, its controller not updated)
  NotRestored, // runs the new firmware, its parameters not restored (Reason: why, when known)
  NotInPlan,   // arrived during the run, out of date or in its bootloader: left to the next run
};

struct TPlanObject {
  std::string Kind;  // as `list` names it
  std::string Model;
  TSerialNum Serial;
  std::string ControllerSerial;  // frames and network targets: their controller's
  int Index = 0;                 // network targets: the bus index
  bool Target = false;           // reached through a controller
  std::optional<uint16_t> From;  // nothing: it waits in its bootloader
  std::optional<uint16_t> To;    // the newest image's version, when there is one
  int Group = -1;                // -1: not to be updated
  int Order = 0;                 // its place in its group, from 1
  TObjectResult Result = TObjectResult::Pending;
  std::string Reason;
  double Seconds = 0;  // the time its update took
};

struct TUpdateGroup {
  std::string Path;             // the carrier's USB device path
  std::vector<size_t> Objects;  // into TUpdatePlan::Objects, in order
};

struct TUpdatePlan {
  std::vector<TPlanObject> Objects;
  std::vector<TUpdateGroup> Groups;
  std::vector<std::string> OtherPaths;  // present but in no group
};

// `keyGiven`: a device key was given, so locked devices are tried.
TUpdatePlan MakeUpdatePlan(const std::vector<TListedDevice>& present, bool keyGiven);
// Objects found after the run under paths new since the start: those that
// are no planned object and need an update are added as not in the plan.
void AddUnplanned(TUpdatePlan& plan, const std::vector<TListedDevice>& arrived);

const char* ObjectResultText(TObjectResult result);
std::string ObjectLabel(const TPlanObject& object);
std::string VersionsText(const TPlanObject& object);
std::string PlanText(const TUpdatePlan& plan);
std::string SummaryText(const TUpdatePlan& plan);
// The plan, and with `results` every object's result.
nlohmann::ordered_json UpdateAllJson(const TUpdatePlan& plan, bool results);
// kExitOk when every object ends running the newest firmware there is,
// otherwise kExitNotAllUpdated.
int UpdateAllStatus(const TUpdatePlan& plan);

}  // namespace tirlo
