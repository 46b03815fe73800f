/*
 * Turns update history records into what the history command shows. SelectHistory filters, orders
 * and cuts the records; HistoryJson and HistoryText then print a list in the order it is given, so
 * the selection has to come first. Nothing here reads the journal: its path reaches HistoryJson
 * just to be named in the output. Both printers share the helper that writes versions in
 * hexadecimal, and both mark values a record lacks.
 */
#include "ui/cli/history_listing.h"

#include <fmt/format.h>

#include <algorithm>

namespace tirlo {
namespace {

// The attempts' keys in a fixed order, as the journal has them.
using json = nlohmann::ordered_json;

std::string Hex4(uint16_t value) { return fmt::format("0x{:04X}", value); }

json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json TimeOrNull(const std::optional<THistoryTime>& time) {
  return time ? json(HistoryTimeText(*time)) : json(nullptr);
}

// "2025-12-16 10:47:03 UTC": the journal's time to the second.
std::string ShownTime(THistoryTime time) {
  // Keeps the 10 characters of the date and the 8 of the time of day from position 11, which drops
  // the separator between them and whatever follows the seconds. A text shorter than 11 characters
  // would make the second substr throw.
  std::string text = HistoryTimeText(time);
  return text.substr(0, 10) + " " + text.substr(11, 8) + " UTC";
}

std::string ObjectText(const THistoryRecord& r) {
  std::string text = r.Kind + " " + r.Serial;
  // Index 0 stands for no index, here as in the JSON.
  if (r.Index > 0) text += fmt::format(" at index {}", r.Index);
  if (!r.ControllerSerial.empty()) text += " on " + r.ControllerSerial;
  return text;
}

std::string ResultText(const THistoryRecord& r) {
  std::string text = HistoryResultText(r.Result);
  if (!r.Reason.empty()) text += ": " + r.Reason;
  if (r.SeamError != 0) text += fmt::format(" (error {})", r.SeamError);
  return text;
}

std::string DurationText(const THistoryRecord& r) {
  // The cast keeps the fraction that an integer division would drop: 12345 ms gives "12.3 s". An
  // attempt without a duration shows "-".
  return r.DurationMs ? fmt::format("{:.1f} s", static_cast<double>(*r.DurationMs) / 1000) : "-";
}

}  // namespace

std::vector<THistoryRecord> SelectHistory(std::vector<THistoryRecord> records, const THistoryFilter& filter) {
  std::erase_if(records, [&](const THistoryRecord& r) {
    // A controller's serial number matches its own attempts and, through ControllerSerial, those
    // of its targets.
    bool object = filter.Serial.empty() || r.Serial == filter.Serial || r.ControllerSerial == filter.Serial;
    return !object || (filter.Since && r.Started < *filter.Since);
  });
  // The journal's order breaks ties: of two started together, the later line is newer.
  std::reverse(records.begin(), records.end());
  // Must be stable, or the reversal above would not settle ties. With A and B both started at
  // 10:00 and C at 09:00, the journal's A, B, C is reversed to C, B, A and sorted to B, A, C.
  std::stable_sort(records.begin(), records.end(),
                   [](const THistoryRecord& a, const THistoryRecord& b) { return a.Started > b.Started; });
  // Cut after the sort, so that the oldest attempts are the ones dropped.
  if (records.size() > kHistoryLimit) records.resize(kHistoryLimit);
  return records;
}

nlohmann::ordered_json HistoryJson(const std::filesystem::path& journal, const std::vector<THistoryRecord>& records,
                                   const std::vector<std::string>& problems) {
  // Made an array at once, so that an empty history is written as [] and not as null.
  json attempts = json::array();
  for (const THistoryRecord& r : records) {
    // Values a record lacks are written as null rather than left out, so each attempt has the same
    // keys.
    attempts.push_back({{"attempt", r.Id},
                        {"started", HistoryTimeText(r.Started)},
                        {"ended", TimeOrNull(r.Ended)},
                        {"duration_ms", r.DurationMs ? json(*r.DurationMs) : json(nullptr)},
                        {"program", r.Program},
                        {"kind", r.Kind},
                        {"model", r.Model},
                        {"serial", r.Serial},
                        {"controller_serial", TextOrNull(r.ControllerSerial)},
                        {"index", r.Index > 0 ? json(r.Index) : json(nullptr)},
                        {"hardware_version", Hex4(r.VersionHW)},
                        {"from_version", r.FromVersion ? json(Hex4(*r.FromVersion)) : json(nullptr)},
                        {"to_version", Hex4(r.ToVersion)},
                        {"image", r.Image},
                        {"result", HistoryResultText(r.Result)},
                        {"reason", TextOrNull(r.Reason)},
                        {"seam_error", r.SeamError},
                        {"resumed", TimeOrNull(r.Resumed)},
                        {"resumed_by", TextOrNull(r.ResumedBy)}});
  }
  return {{"journal", journal.string()}, {"attempts", attempts}, {"problems", problems}};
}

// Two lines an attempt: when, who, what, from and to, how it ended, how
// long it took; then the model, the hardware, the image and the resume.
std::string HistoryText(const std::vector<THistoryRecord>& records) {
  if (records.empty()) return "No update recorded.\n";
  std::string text;
  for (const THistoryRecord& r : records) {
    // Without a version to start from, the object is shown as coming from its bootloader.
    std::string from = r.FromVersion ? Hex4(*r.FromVersion) : "bootloader";
    text += fmt::format("{}  {}  {}  {} -> {}  {}  {}\n", ShownTime(r.Started), r.Program, ObjectText(r), from,
                        Hex4(r.ToVersion), ResultText(r), DurationText(r));
    std::string details = r.Model.empty() ? "" : r.Model + "  ";
    details += fmt::format("hardware {}  image {}", Hex4(r.VersionHW), r.Image.empty() ? "-" : r.Image);
    if (r.Resumed) details += fmt::format("  resumed {} by {}", ShownTime(*r.Resumed), r.ResumedBy);
    text += "    " + details + "\n";
  }
  return text;
}

}  // namespace tirlo
