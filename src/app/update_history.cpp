#include "app/update_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "platform/durable_file.h"
#include "platform/secure_random.h"

namespace tirlo {
namespace {

THistoryTime SystemNow() {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// 64 random bits; the time and a count when the random source fails.
std::string NewAttemptId(THistoryTime now) {
  static uint32_t count = 0;
  std::array<uint8_t, 8> random{};
  if (!SecureRandomBytes(random))
    return fmt::format("{:x}-{}", now.time_since_epoch().count(), ++count);
  std::string id;
  for (uint8_t b : random) id += fmt::format("{:02x}", b);
  return id;
}

// Whether the file ends inside a line: a write was cut short there.
bool EndsInsideALine(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return false;
  in.seekg(-1, std::ios::end);
  return in.get() != '\n';
}

// A failure before the switch leaves the object running its firmware: the
// attempt has failed. One in the bootloader leaves the object there, to be
// rewritten when it is found again: the attempt is interrupted, and that
// rewrite resumes it.
THistoryResult ResultOf(const TUpdateResult& result) {
  if (result.Outcome == TUpdateOutcome::Succeeded) return THistoryResult::Updated;
  if (result.Outcome == TUpdateOutcome::RestoreFailed) return THistoryResult::RestoreFailed;
  switch (result.Reason) {
    case TUpdateFailure::None:
    case TUpdateFailure::CannotOpenDevice:
    case TUpdateFailure::KeyRefused:
    case TUpdateFailure::CannotSaveParameters:
    case TUpdateFailure::EnterBootloader:
    case TUpdateFailure::NoImage: return THistoryResult::Failed;
    default: return THistoryResult::Interrupted;
  }
}

bool Closes(THistoryResult result) { return result == THistoryResult::Updated || result == THistoryResult::Failed; }

// Several updaters of one process (a terminal update of several carriers
// side by side) write the same journal: one writes at a time, so that an
// append never meets a compaction.
std::recursive_mutex& JournalMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

TUpdateHistory::TUpdateHistory(std::filesystem::path file, std::string program, size_t limit, TClock clock)
    : fFile(std::move(file)), fProgram(std::move(program)), fLimit(limit), fClock(std::move(clock)) {
  if (!fClock) fClock = SystemNow;
}

std::optional<THistoryRead> TUpdateHistory::Read(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    if (error) return std::nullopt;
    return THistoryRead{};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in || std::filesystem::is_directory(file, error)) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return ReadHistory(bytes);
}

bool TUpdateHistory::Begin(THistoryRecord object) {
  std::lock_guard lock(JournalMutex());
  Load();
  object.Started = fClock();
  object.Id = NewAttemptId(object.Started);
  object.Program = fProgram;
  object.Result = THistoryResult::Interrupted;
  bool written = Append(StartLine(object));
  ++fAttempts;
  std::string serial = object.Serial;
  fOpen[serial] = {std::move(object), false};
  if (fAttempts > fLimit + fLimit / 10 || fLines > 4 * (fLimit + fLimit / 10)) written = Compact() && written;
  return written;
}

void THistoryRecord::Resume(THistoryTime at, std::string program) {
  Resumed = at;
  ResumedBy = std::move(program);
  Result = THistoryResult::Interrupted;
  Reason.clear();
  SeamError = 0;
  Ended.reset();
  DurationMs.reset();
}

bool TUpdateHistory::Resume(const std::string& serial, const THistoryRecord* object) {
  std::lock_guard lock(JournalMutex());
  TOpen* open = Find(serial);
  if (!open) return object ? Begin(*object) : true;
  THistoryRecord& r = open->Record;
  r.Resume(fClock(), fProgram);
  return Append(ResumeLine(r));
}

bool TUpdateHistory::End(const std::string& serial, const TUpdateResult& result) {
  std::lock_guard lock(JournalMutex());
  TOpen* open = Find(serial);
  if (!open) return true;  // no attempt of this run or an earlier one waits for it
  THistoryRecord& r = open->Record;
  r.Result = ResultOf(result);
  r.Reason = FailureText(result.Reason);
  r.SeamError = result.SeamError;
  r.Ended = fClock();
  r.DurationMs = std::max<int64_t>(0, (*r.Ended - r.Started).count());
  open->Closed = Closes(r.Result);
  return Append(EndLine(r));
}

TUpdateHistory::TOpen* TUpdateHistory::Find(const std::string& serial) {
  if (auto it = fOpen.find(serial); it != fOpen.end()) return it->second.Closed ? nullptr : &it->second;
  std::optional<THistoryRead> read = Read(fFile);
  if (!read) return nullptr;
  for (auto r = read->Records.rbegin(); r != read->Records.rend(); ++r) {
    if (r->Serial != serial) continue;
    if (Closes(r->Result)) return nullptr;
    return &(fOpen[serial] = {*r, false});
  }
  return nullptr;
}

void TUpdateHistory::Load() {
  if (fLoaded) return;
  fLoaded = true;
  if (std::optional<THistoryRead> read = Read(fFile)) {
    fAttempts = read->Records.size();
    fLines = read->Lines;
  }
}

// A line cut short by a crash stays a line of its own: the new one starts
// on the next.
bool TUpdateHistory::Append(const std::string& line) {
  Load();
  std::string text = EndsInsideALine(fFile) ? "\n" + line + "\n" : line + "\n";
  ++fLines;
  return AppendFileDurably(fFile, text);
}

// The newest attempts, each in at most three lines, into a new file that
// replaces the journal in one step; bad lines are left behind.
bool TUpdateHistory::Compact() {
  std::optional<THistoryRead> read = Read(fFile);
  if (!read) return false;
  size_t skip = read->Records.size() > fLimit ? read->Records.size() - fLimit : 0;
  std::string text;
  size_t lines = 0;
  for (size_t i = skip; i < read->Records.size(); ++i) {
    const THistoryRecord& r = read->Records[i];
    text += StartLine(r) + "\n";
    if (r.Resumed) text += ResumeLine(r) + "\n";
    if (r.Ended) text += EndLine(r) + "\n";
    lines += 1 + (r.Resumed ? 1 : 0) + (r.Ended ? 1 : 0);
  }
  if (!ReplaceFileDurably(fFile, text)) return false;
  fAttempts = read->Records.size() - skip;
  fLines = lines;
  return true;
}

}  // namespace tirlo
