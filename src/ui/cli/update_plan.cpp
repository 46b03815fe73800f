/*
 * Turns the device listing into a flat list of objects plus groups that refer to them by index,
 * and renders that plan as text or JSON. MakeUpdatePlan judges each device and then its targets
 * through Plan, which either queues the object in the device's group or records why not. Results
 * are later written into the same objects, and SummaryText, UpdateAllJson and UpdateAllStatus read
 * them back. Since groups hold indexes, objects may be appended but not removed or reordered.
 */
#include "ui/cli/update_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/common/exit_codes.h"

namespace tirlo {
namespace {

using ojson = nlohmann::ordered_json;

// A device that could not be opened never qualifies, whatever its verdict.
bool NeedsUpdate(const TListedDevice& d) {
  return d.Opened && (d.Verdict == TListVerdict::UpdateAvailable || d.Verdict == TListVerdict::Bootloader);
}

// The result of an object that is not to be updated, from its verdict.
void Judge(TPlanObject& o, const TListedDevice& d) {
  switch (d.Verdict) {
    case TListVerdict::UpToDate: o.Result = TObjectResult::UpToDate; return;
    case TListVerdict::NoImage: o.Result = TObjectResult::NoUpdate; return;
    case TListVerdict::Usb30Rule: o.Result = TObjectResult::Usb30Rule; return;
    // Every other verdict counts as a failure, with the verdict's own text as the reason.
    default:
      o.Result = TObjectResult::Failed;
      o.Reason = VerdictText(d.Verdict);
  }
}

// A null controller means the object is the USB device itself. From stays empty for a device in
// its bootloader, which the text and JSON output print as "bootloader".
TPlanObject Describe(const TListedDevice& d, const TListedDevice* controller) {
  TPlanObject o;
  o.Kind = d.Kind;
  o.Model = d.Model;
  o.Serial = d.Serial;
  o.Index = d.Index;
  o.Target = controller != nullptr;
  if (controller) o.ControllerSerial = controller->Serial.ToStr();
  if (d.Verdict != TListVerdict::Bootloader) o.From = d.VersionFW;
  o.To = d.ImageVersion;
  return o;
}

// Plans one object of a carrier's group; false when it cannot be updated.
bool Plan(TUpdatePlan& plan, TPlanObject o, const TListedDevice& d, bool keyGiven, bool carrierBlocked,
          std::optional<int>& group, const std::string& path) {
  // The order of the checks decides which reason is reported: a locked target without a key is
  // shown as locked even when its controller is blocked too.
  bool planned = false;
  if (!NeedsUpdate(d)) {
    Judge(o, d);
  } else if (d.Locked && !keyGiven) {
    o.Result = TObjectResult::LockedNoKey;
  } else if (carrierBlocked) {
    o.Result = TObjectResult::Left;
    o.Reason = "its controller was not updated";
  } else {
    // The group is created by the first object that needs it, so a carrier with nothing to update
    // leaves no empty group behind. The caller's variable keeps the number for the targets that
    // follow.
    if (!group) {
      group = static_cast<int>(plan.Groups.size());
      plan.Groups.push_back({path, {}});
    }
    o.Group = *group;
    o.Order = static_cast<int>(plan.Groups[*group].Objects.size()) + 1;
    // This is the index the object gets when it is appended below, so it must be taken before that
    // push_back. With four objects in the plan, the fifth is stored as index 4.
    plan.Groups[*group].Objects.push_back(plan.Objects.size());
    planned = true;
  }
  plan.Objects.push_back(std::move(o));
  // An object that needs no update also returns true, so a controller that is up to date does not
  // block its targets. One that needs an update but is locked without a key returns false, and its
  // outdated targets are left.
  return planned || !NeedsUpdate(d);
}

std::string Hex4(uint16_t value) { return fmt::format("0x{:04X}", value); }

ojson ObjectJson(const TPlanObject& o) {
  // A default-constructed ojson is a JSON null, so unknown values keep their key. The ordered type
  // writes the keys in the order they are added here.
  ojson j = {{"kind", o.Kind}, {"model", o.Model}, {"serial", o.Serial.IsOk() ? ojson(o.Serial.ToStr()) : ojson()}};
  j["controller_serial"] = o.Target ? ojson(o.ControllerSerial) : ojson();
  j["index"] = o.Index > 0 ? ojson(o.Index) : ojson();
  j["from"] = o.From ? ojson(Hex4(*o.From)) : ojson("bootloader");
  j["to"] = o.To ? ojson(Hex4(*o.To)) : ojson();
  return j;
}

}  // namespace

// An outdated controller with a current target and then an outdated one gives objects 0, 1 and 2.
// Its group holds indexes 0 and 2, with orders 1 and 2, so the controller goes first.
TUpdatePlan MakeUpdatePlan(const std::vector<TListedDevice>& present, bool keyGiven) {
  TUpdatePlan plan;
  for (const TListedDevice& d : present) {
    std::optional<int> group;
    bool blocked = !Plan(plan, Describe(d, nullptr), d, keyGiven, false, group, d.Path);
    for (const TListedDevice& t : d.Targets) Plan(plan, Describe(t, &d), t, keyGiven, blocked, group, d.Path);
    // Each path ends up either in a group or here, so together they tell which paths were present
    // at the start.
    if (!group) plan.OtherPaths.push_back(d.Path);
  }
  return plan;
}

void AddUnplanned(TUpdatePlan& plan, const std::vector<TListedDevice>& arrived) {
  auto planned = [&plan](const TListedDevice& d) {
    // Matching by serial number keeps a known device that came back under another path from being
    // added again. Objects appended during this call are searched as well, so a repeated serial is
    // added once. An object without a valid serial matches nothing.
    return std::ranges::any_of(plan.Objects, [&d](const TPlanObject& o) { return o.Serial.IsOk() && o.Serial == d.Serial; });
  };
  auto add = [&](const TListedDevice& d, const TListedDevice* controller) {
    if (!NeedsUpdate(d) || planned(d)) return;
    TPlanObject o = Describe(d, controller);
    // Group stays -1, so no time is shown, but UpdateAllStatus still counts the object as not
    // updated.
    o.Result = TObjectResult::NotInPlan;
    plan.Objects.push_back(std::move(o));
  };
  for (const TListedDevice& d : arrived) {
    add(d, nullptr);
    for (const TListedDevice& t : d.Targets) add(t, &d);
  }
}

const char* ObjectResultText(TObjectResult result) {
  switch (result) {
    case TObjectResult::Pending: return "pending";
    case TObjectResult::Updated: return "updated";
    case TObjectResult::UpToDate: return "already up to date";
    case TObjectResult::NoUpdate: return "no image";
    case TObjectResult::Failed: return "failed";
    case TObjectResult::LockedNoKey: return "locked and no key";
    case TObjectResult::Usb30Rule: return "held back by the USB 3.0 rule";
    case TObjectResult::Left: return "left";
    case TObjectResult::NotRestored: return "updated; parameters not restored";
    case TObjectResult::NotInPlan: return "not in the plan";
  }
  return "unknown";
}

std::string ObjectLabel(const TPlanObject& o) {
  std::string serial = o.Serial.IsOk() ? o.Serial.ToStr() : "(serial unknown)";
  std::string label = o.Model.empty() ? fmt::format("{} {}", o.Kind, serial)
                                      : fmt::format("{} {} {}", o.Kind, o.Model, serial);
  if (!o.Target) return label;
  if (o.Index > 0) return fmt::format("{} (controller {}, index {})", label, o.ControllerSerial, o.Index);
  return fmt::format("{} (controller {})", label, o.ControllerSerial);
}

std::string VersionsText(const TPlanObject& o) {
  return fmt::format("{} -> {}", o.From ? Hex4(*o.From) : "bootloader", o.To ? Hex4(*o.To) : "-");
}

std::string PlanText(const TUpdatePlan& plan) {
  if (plan.Groups.empty()) return "Nothing to update.\n";
  std::string text;
  for (size_t g = 0; g < plan.Groups.size(); ++g) {
    text += fmt::format("Carrier {} ({}):\n", g + 1, plan.Groups[g].Path);
    for (size_t i : plan.Groups[g].Objects) {
      const TPlanObject& o = plan.Objects[i];
      text += fmt::format("  {}. {}  {}\n", o.Order, ObjectLabel(o), VersionsText(o));
    }
  }
  return text + "Carriers are updated side by side; the objects of one carrier one after another.\n";
}

std::string SummaryText(const TUpdatePlan& plan) {
  size_t labelWidth = 6, versionsWidth = 7;
  // The first pass finds the longest label and version text, because the columns can only be
  // aligned once all widths are known.
  for (const TPlanObject& o : plan.Objects) {
    labelWidth = std::max(labelWidth, ObjectLabel(o).size());
    versionsWidth = std::max(versionsWidth, VersionsText(o).size());
  }
  std::string text = fmt::format("{:<{}}  {:<{}}  {}\n", "object", labelWidth, "from -> to", versionsWidth, "result");
  for (const TPlanObject& o : plan.Objects) {
    std::string result = ObjectResultText(o.Result);
    if (!o.Reason.empty()) result += ": " + o.Reason;
    // Only objects that were in a group and had their turn have a time to show.
    if (o.Group >= 0 && o.Result != TObjectResult::Left) result += fmt::format(" ({:.1f} s)", o.Seconds);
    text += fmt::format("{:<{}}  {:<{}}  {}\n", ObjectLabel(o), labelWidth, VersionsText(o), versionsWidth, result);
  }
  return text;
}

ojson UpdateAllJson(const TUpdatePlan& plan, bool results) {
  ojson planned = ojson::array();
  for (size_t g = 0; g < plan.Groups.size(); ++g) {
    for (size_t i : plan.Groups[g].Objects) {
      ojson j = {{"carrier", g + 1}, {"order", plan.Objects[i].Order}};
      // The object's fields are merged in after carrier and order. Carriers count from 1, as in
      // PlanText.
      j.update(ObjectJson(plan.Objects[i]));
      planned.push_back(std::move(j));
    }
  }
  ojson document = {{"plan", planned}};
  if (!results) return document;
  ojson list = ojson::array();
  // The results cover every object, including those that were never in a group; these get null
  // seconds.
  for (const TPlanObject& o : plan.Objects) {
    ojson j = ObjectJson(o);
    j["result"] = ObjectResultText(o.Result);
    j["reason"] = o.Reason.empty() ? ojson() : ojson(o.Reason);
    j["seconds"] = o.Group >= 0 ? ojson(o.Seconds) : ojson();
    list.push_back(std::move(j));
  }
  document["results"] = std::move(list);
  document["status"] = UpdateAllStatus(plan);
  return document;
}

int UpdateAllStatus(const TUpdatePlan& plan) {
  // An empty plan passes and gives kExitOk. NotRestored does not pass, although the new firmware
  // runs, so lost parameters show in the exit status.
  bool newest = std::ranges::all_of(plan.Objects, [](const TPlanObject& o) {
    return o.Result == TObjectResult::Updated || o.Result == TObjectResult::UpToDate ||
           o.Result == TObjectResult::NoUpdate;
  });
  return newest ? kExitOk : kExitNotAllUpdated;
}

}  // namespace tirlo
