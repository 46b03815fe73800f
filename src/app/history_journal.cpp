// The update history's lines: how a record is written as JSON lines and
// read back, bad lines dropped with the reason.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/update_history.h"

namespace tirlo {
namespace {

using json = nlohmann::json;
// Lines are written with their keys in this order, the attempt and the event first.
using line_json = nlohmann::ordered_json;
namespace chr = std::chrono;

// Counted in bytes: an id of 64 is taken, one of 65 makes TakeLine drop the line.
constexpr size_t kMaxIdLength = 64;

// Four upper-case digits at least, so 0x1A2 becomes "0x01A2", a form ParseVersion reads back.
std::string VersionText(uint16_t version) { return fmt::format("0x{:04X}", version); }

// Returns -1 for a character that is no hexadecimal digit; ParseVersion relies on that to refuse
// the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "0x" and one to four hexadecimal digits.
std::optional<uint16_t> ParseVersion(std::string_view text) {
  // The length test also keeps the value in range: four digits reach 0xFFFF at most, so the 16-bit
  // value cannot overflow. "0x" alone and "0x12345" are both refused.
  if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  uint16_t value = 0;
  for (char c : text.substr(2)) {
    if (HexDigit(c) < 0) return std::nullopt;
    // For "0x1A2" the value goes 1, then 1 * 16 + 10 = 26, then 26 * 16 + 2 = 418.
    value = static_cast<uint16_t>(value * 16 + HexDigit(c));
  }
  return value;
}

// Device texts may hold any bytes: what is not UTF-8 is replaced, never thrown.
std::string Dump(const line_json& line) { return line.dump(-1, ' ', false, json::error_handler_t::replace); }

// The fields of one line; the first bad or missing one is the line's fault.
class TFields {
 public:
  explicit TFields(const json& line) : fLine(line) {}

  // A missing optional key leaves out as it was, so a caller that reuses a record must clear the
  // field first. A value that is not a string, null included, is a fault.
  void Text(const char* key, std::string& out, bool required = false) {
    if (const json* v = Get(key, required)) {
      if (v->is_string()) out = v->get<std::string>();
      else Bad(key);
    }
  }
  void Version(const char* key, uint16_t& out) {
    std::optional<uint16_t> version;
    OptionalVersion(key, version, true);
    if (version) out = *version;
  }
  void OptionalVersion(const char* key, std::optional<uint16_t>& out, bool required = false) {
    const json* v = Get(key, required);
    // StartLine writes null for a version that is not known, so null is no fault and leaves out
    // untouched.
    if (!v || v->is_null()) return;
    if (v->is_string()) out = ParseVersion(v->get<std::string>());
    // Relies on out being empty on entry: it then stays empty for a wrong type as well as for a
    // text ParseVersion refuses.
    if (!out) Bad(key);
  }
  void Time(const char* key, THistoryTime& out) {
    std::string text;
    Text(key, text, true);
    // After a fault the text may be empty because the key is missing, so it is not parsed.
    if (!fWhy.empty()) return;
    if (auto time = ParseHistoryTime(text)) out = *time;
    else Bad(key);
  }
  void Number(const char* key, int64_t maximum, int64_t& out) {
    const json* v = Get(key, false);
    if (!v || v->is_null()) return;
    // Fractions are refused, even 1.0. An unsigned value above INT64_MAX turns negative in the
    // conversion and fails the lower bound.
    if (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= maximum) out = v->get<int64_t>();
    else Bad(key);
  }
  const std::string& Why() const { return fWhy; }

 private:
  // The pointer goes into the parsed line and lives as long as it does. Only absence is judged
  // here; the callers judge the type.
  const json* Get(const char* key, bool required) {
    auto it = fLine.find(key);
    if (it != fLine.end()) return &*it;
    if (required && fWhy.empty()) fWhy = fmt::format("no \"{}\"", key);
    return nullptr;
  }
  void Bad(const char* key) {
    // Later faults are ignored, so the reason names the first one in reading order.
    if (fWhy.empty()) fWhy = fmt::format("bad \"{}\"", key);
  }

  const json& fLine;
  std::string fWhy;
};

std::optional<THistoryResult> ParseResult(std::string_view text) {
  // Compares with the texts the writer uses, so reading and writing cannot drift apart. The match
  // is exact, upper and lower case included.
  for (THistoryResult r : {THistoryResult::Interrupted, THistoryResult::Updated, THistoryResult::Failed,
                           THistoryResult::RestoreFailed})
    if (text == HistoryResultText(r)) return r;
  return std::nullopt;
}

// Returns the first fault, or an empty text when the line is good. The record may be half filled
// after a fault, and TakeLine then discards it.
std::string ReadStart(const json& line, THistoryRecord& r) {
  TFields f(line);
  int64_t index = 0;
  f.Time("started", r.Started);
  f.Text("program", r.Program, true);
  f.Text("kind", r.Kind, true);
  f.Text("model", r.Model);
  f.Text("serial", r.Serial, true);
  f.Text("controller_serial", r.ControllerSerial);
  // The key may be missing because StartLine leaves out an index of 0, and index already starts at
  // 0.
  f.Number("index", 255, index);
  f.Version("hardware_version", r.VersionHW);
  f.OptionalVersion("from_version", r.FromVersion);
  f.Version("to_version", r.ToVersion);
  f.Text("image", r.Image);
  f.Text("image_set", r.ImageSet);
  r.Index = static_cast<int>(index);
  return f.Why();
}

// A resume takes the attempt up again: whatever ended it before is undone.
std::string ReadResume(const json& line, THistoryRecord& r) {
  TFields f(line);
  THistoryTime at{};
  f.Time("resumed", at);
  std::string program;
  f.Text("program", program, true);
  // Called even when a field was bad; that does no harm because TakeLine passes a copy and keeps
  // it only when no fault comes back.
  r.Resume(at, std::move(program));
  return f.Why();
}

// The last end counts, with what it says and nothing of an earlier one.
std::string ReadEnd(const json& line, THistoryRecord& r) {
  TFields f(line);
  THistoryTime at{};
  std::string result;
  int64_t error = 0, duration = 0;
  f.Time("ended", at);
  f.Text("result", result, true);
  // Text leaves its target alone when the key is missing, so without this the reason of an earlier
  // end would survive.
  r.Reason.clear();
  f.Text("reason", r.Reason);
  f.Number("seam_error", UINT32_MAX, error);
  f.Number("duration_ms", INT64_MAX, duration);
  std::optional<THistoryResult> parsed = ParseResult(result);
  // Tested before the parsed result, so a missing key is reported as missing and not as a bad
  // value.
  if (!f.Why().empty()) return f.Why();
  if (!parsed) return "bad \"result\"";
  r.Result = *parsed;
  // The cast loses nothing, since Number accepted UINT32_MAX at most.
  r.SeamError = static_cast<uint32_t>(error);
  r.Ended = at;
  r.DurationMs = duration;
  return {};
}

// Takes one parsed line into the records; why it was dropped otherwise.
std::string TakeLine(const json& line, THistoryRead& read, std::map<std::string, size_t, std::less<>>& index) {
  if (!line.is_object()) return "not a JSON object";
  auto id = line.find("attempt");
  auto event = line.find("event");
  // The order matters: the type is tested before the value is taken as a string, because get would
  // throw on another type.
  if (id == line.end() || !id->is_string() || id->get<std::string>().empty() ||
      id->get<std::string>().size() > kMaxIdLength)
    return "no attempt id";
  if (event == line.end() || !event->is_string()) return "no event";
  const std::string& name = event->get_ref<const std::string&>();
  auto known = index.find(id->get<std::string>());
  if (name == "start") {
    // The first start keeps its record; the second line is dropped and changes nothing.
    if (known != index.end()) return "attempt started twice";
    THistoryRecord r;
    r.Id = id->get<std::string>();
    if (std::string why = ReadStart(line, r); !why.empty()) return why;
    // The index holds positions in Records. It must be filled before the push: the size is then
    // the new record's position, and r.Id has not been moved away yet.
    index.emplace(r.Id, read.Records.size());
    read.Records.push_back(std::move(r));
    return {};
  }
  if (name != "resume" && name != "end") return "unknown event";
  if (known == index.end()) return "no start for the attempt";
  // Works on a copy, so a resume or end line with a bad field leaves the stored record as it was.
  THistoryRecord r = read.Records[known->second];
  std::string why = name == "resume" ? ReadResume(line, r) : ReadEnd(line, r);
  if (why.empty()) read.Records[known->second] = std::move(r);
  return why;
}

// Counts "\r" as blank, so an empty line with a Windows line ending is skipped too.
bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// `count` digits at the start of a time text.
bool Digits(std::string_view& text, size_t count, int& out) {
  // The text is shortened only on success: two digits from "12-18" give 12 and leave "-18".
  if (text.size() < count) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

// Leaves the text untouched when the character is not there, so it also serves to test for
// optional parts.
bool Skip(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

// These texts are part of the file format: ParseResult compares with them, so after a change here,
// end lines already written with the old text would be dropped.
const char* HistoryResultText(THistoryResult result) {
  switch (result) {
    case THistoryResult::Interrupted: return "interrupted";
    case THistoryResult::Updated: return "updated";
    case THistoryResult::Failed: return "failed";
    case THistoryResult::RestoreFailed: return "restore failed";
  }
  return "interrupted";
}

const char* FailureText(TUpdateFailure failure) {
  switch (failure) {
    case TUpdateFailure::None: return "";
    case TUpdateFailure::CannotOpenDevice: return "cannot open the device";
    case TUpdateFailure::KeyRefused: return "device key refused";
    case TUpdateFailure::CannotSaveParameters: return "cannot save the parameters";
    case TUpdateFailure::CannotOpenStub: return "cannot open the bootloader";
    case TUpdateFailure::StubSerialNumber: return "bootloader serial number unreadable";
    case TUpdateFailure::StubHardwareInfo: return "bootloader hardware info unreadable";
    case TUpdateFailure::NoImage: return "no image";
    case TUpdateFailure::Erase: return "erase failed";
    case TUpdateFailure::Synchro: return "synchronisation block refused";
    case TUpdateFailure::WriteBlock: return "block write failed";
    case TUpdateFailure::BlockRejected: return "block rejected";
    case TUpdateFailure::Disconnected: return "disconnected";
    case TUpdateFailure::Validate: return "validation failed";
    case TUpdateFailure::EnterBootloader: return "did not switch to its bootloader";
    case TUpdateFailure::DidNotStart: return "did not start the new firmware";
    case TUpdateFailure::NothingSaved: return "none was saved";
  }
  return "";
}

std::string HistoryTimeText(THistoryTime time) {
  // Rounds down to the start of the day, so a time before 1970 still gets a clock from 0 to 24
  // hours and not a negative one.
  auto day = chr::floor<chr::days>(time);
  chr::year_month_day date{day};
  chr::hh_mm_ss<chr::milliseconds> clock{time - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::optional<THistoryTime> ParseHistoryTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!Digits(text, 4, year) || !Skip(text, '-') || !Digits(text, 2, month) || !Skip(text, '-') ||
      !Digits(text, 2, day))
    return std::nullopt;
  // A date alone is enough and means midnight. Once a separator is there, hour and minute are
  // required.
  if (Skip(text, 'T') || Skip(text, ' ')) {
    if (!Digits(text, 2, hour) || !Skip(text, ':') || !Digits(text, 2, minute)) return std::nullopt;
    // Seconds may be left out, and so may milliseconds, but a colon must be followed by two digits
    // and a point by exactly three: "10:00:05.250" passes, "10:00:05.2" does not.
    if (Skip(text, ':') && (!Digits(text, 2, second) || (Skip(text, '.') && !Digits(text, 3, ms))))
      return std::nullopt;
  }
  // The mark is optional; the time is taken as UTC with or without it.
  Skip(text, 'Z');
  chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                           chr::day{static_cast<unsigned>(day)}};
  // Digits lets any number of the right length through, so the ranges are tested here. Text left
  // over is refused too, as is a day the month lacks, such as "2026-02-30".
  if (!text.empty() || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return chr::sys_days{date} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second} +
         chr::milliseconds{ms};
}

std::string StartLine(const THistoryRecord& r) {
  line_json line = {{"attempt", r.Id},           {"event", "start"},  {"started", HistoryTimeText(r.Started)},
                    {"program", r.Program},      {"kind", r.Kind},    {"model", r.Model},
                    {"serial", r.Serial}};
  // Empty fields and an index of 0 are left out; ReadStart treats these keys as optional and keeps
  // the record's defaults.
  if (!r.ControllerSerial.empty()) line["controller_serial"] = r.ControllerSerial;
  if (r.Index > 0) line["index"] = r.Index;
  line["hardware_version"] = VersionText(r.VersionHW);
  // An unknown version is written as null rather than left out, so the key is there in each start
  // line.
  line["from_version"] = r.FromVersion ? line_json(VersionText(*r.FromVersion)) : line_json(nullptr);
  line["to_version"] = VersionText(r.ToVersion);
  line["image"] = r.Image;
  if (!r.ImageSet.empty()) line["image_set"] = r.ImageSet;
  return Dump(line);
}

std::string ResumeLine(const THistoryRecord& r) {
  line_json line = {{"attempt", r.Id},
                    {"event", "resume"},
                    {"resumed", HistoryTimeText(r.Resumed.value_or(r.Started))},
                    {"program", r.ResumedBy}};
  return Dump(line);
}

std::string EndLine(const THistoryRecord& r) {
  line_json line = {{"attempt", r.Id},
                    {"event", "end"},
                    {"ended", HistoryTimeText(r.Ended.value_or(r.Started))},
                    {"result", HistoryResultText(r.Result)}};
  if (!r.Reason.empty()) line["reason"] = r.Reason;
  // An error of 0 is left out and reads back as 0, the value ReadEnd starts from.
  if (r.SeamError != 0) line["seam_error"] = r.SeamError;
  line["duration_ms"] = r.DurationMs.value_or(0);
  return Dump(line);
}

// Nothing is carried over between calls but the records, so the bytes must not stop inside a line
// that a later call goes on with: it would be read and counted as two.
void THistoryReader::Add(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    bool last = end == std::string_view::npos;
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(last ? bytes.size() : end + 1);
    // Counted before the blank test, so the numbers in the problems match the lines of the file.
    ++fRead.Lines;
    if (Blank(line)) continue;
    // With exceptions turned off, a line that is not JSON comes back as a discarded value.
    json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    std::string why;
    // Only text with no newline after it can be a cut write. If it parses all the same, it is
    // taken like other lines.
    if (parsed.is_discarded() && last) {
      fRead.TornLastLine = true;
      why = "cut short (a write that did not end)";
    } else {
      why = parsed.is_discarded() ? "not JSON" : TakeLine(parsed, fRead, fIndex);
    }
    if (!why.empty()) fRead.Problems.push_back(fmt::format("line {}: {}, dropped", fRead.Lines, why));
  }
}

THistoryRead ReadHistory(std::string_view bytes) {
  THistoryReader reader;
  reader.Add(bytes);
  return reader.Take();
}

}  // namespace tirlo
