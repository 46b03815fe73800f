#include "app/update_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/durable_file.h"
#include "platform/file_lock.h"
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

// The file's bytes; a missing file is empty. Nothing when it cannot be read.
std::optional<std::string> ReadBytes(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    if (error) return std::nullopt;
    return std::string();
  }
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in || std::filesystem::is_directory(file, error)) return std::nullopt;
  // In one read, as long as it was when opened: what is appended meanwhile waits for the next.
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

size_t Hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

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

// One writer at a time. The updaters of one process (a terminal update of
// several carriers side by side) take turns through the mutex, since a
// thread must not take the file lock twice; the programs through the lock
// file. A write is never given up for the lock: where the file system has
// no locks, or the other program holds it far longer than a write takes
// (stopped in the middle of one), the write goes on without it.
constexpr std::chrono::milliseconds kLockPatience{5000};

std::mutex& JournalMutex() {
  static std::mutex mutex;
  return mutex;
}

class TJournalLock {
 public:
  explicit TJournalLock(const std::filesystem::path& file)
      : fThreads(JournalMutex()), fPrograms(file, kLockPatience) {}

 private:
  std::lock_guard<std::mutex> fThreads;
  TFileLock fPrograms;
};

}  // namespace

TUpdateHistory::TUpdateHistory(std::filesystem::path file, std::string program, size_t limit, TClock clock,
                               TSteadyClock steady)
    : fFile(std::move(file)),
      fProgram(std::move(program)),
      fLimit(limit),
      fClock(std::move(clock)),
      fSteady(std::move(steady)) {
  fLockFile = fFile;
  fLockFile += ".lock";
  if (!fClock) fClock = SystemNow;
  if (!fSteady) fSteady = SeamNow;
}

std::optional<THistoryRead> TUpdateHistory::Read(const std::filesystem::path& file) {
  std::optional<std::string> bytes = ReadBytes(file);
  if (!bytes) return std::nullopt;
  return ReadHistory(*bytes);
}

bool TUpdateHistory::Begin(THistoryRecord object) {
  TJournalLock lock(fLockFile);
  Refresh();
  return BeginLocked(std::move(object));
}

bool TUpdateHistory::BeginLocked(THistoryRecord object) {
  object.Started = fClock();
  object.Id = NewAttemptId(object.Started);
  object.Program = fProgram;
  object.Result = THistoryResult::Interrupted;
  fBegun[object.Id] = fSteady();
  return Write(StartLine(object));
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
  TJournalLock lock(fLockFile);
  if (!Refresh()) return false;
  const THistoryRecord* open = Find(serial);
  if (!open) return object ? BeginLocked(*object) : true;
  THistoryRecord r = *open;
  r.Resume(fClock(), fProgram);
  return Write(ResumeLine(r));
}

bool TUpdateHistory::End(const std::string& serial, const TUpdateResult& result) {
  TJournalLock lock(fLockFile);
  if (!Refresh()) return false;
  const THistoryRecord* open = Find(serial);
  if (!open) return true;  // no attempt of this run, an earlier one or the other program waits for it
  THistoryRecord r = *open;
  r.Result = ResultOf(result);
  r.Reason = FailureText(result.Reason);
  r.SeamError = result.SeamError;
  r.Ended = fClock();
  r.DurationMs = DurationOf(r);
  if (Closes(r.Result)) fBegun.erase(r.Id);
  return Write(EndLine(r));
}

// Within the run that began it, an attempt is measured on the steady clock;
// one begun by an earlier run or the other program has only the wall-clock
// times of its lines to go by (never below zero).
int64_t TUpdateHistory::DurationOf(const THistoryRecord& r) const {
  if (auto begun = fBegun.find(r.Id); begun != fBegun.end())
    return std::chrono::duration_cast<std::chrono::milliseconds>(fSteady() - begun->second).count();
  return std::max<int64_t>(0, (*r.Ended - r.Started).count());
}

const THistoryRecord* TUpdateHistory::Find(const std::string& serial) const {
  const std::vector<THistoryRecord>& records = fJournal.Read().Records;
  for (auto r = records.rbegin(); r != records.rend(); ++r)
    if (r->Serial == serial) return Closes(r->Result) ? nullptr : &*r;
  return nullptr;
}

// Writers append whole lines under the lock, so a journal whose lines read
// before are still its first bytes has only grown: the new lines are read
// on from there. Anything else (a compaction by the other program, an edit,
// a removal) reads it again from the start. A last line without its end
// (cut short by a crash) is left for the next read.
bool TUpdateHistory::Refresh() {
  std::optional<std::string> bytes = ReadBytes(fFile);
  fEndsInsideALine = false;
  if (!bytes) return false;
  std::string_view view(*bytes);
  size_t last = view.rfind('\n');
  size_t whole = last == std::string_view::npos ? 0 : last + 1;
  fEndsInsideALine = whole < view.size();
  if (fReadBytes > whole || Hash(view.substr(0, fReadBytes)) != fReadHash) {
    fJournal = {};
    fReadBytes = 0;
  }
  fJournal.Add(view.substr(fReadBytes, whole - fReadBytes));
  fReadBytes = whole;
  fReadHash = Hash(view.substr(0, whole));
  return true;
}

// A line cut short by a crash stays a line of its own: the new one starts
// on the next. The bound is checked on every line, so that resumes and ends
// alone (a bootloader that keeps failing) cannot grow the journal either.
bool TUpdateHistory::Write(const std::string& line) {
  if (!AppendFileDurably(fFile, fEndsInsideALine ? "\n" + line + "\n" : line + "\n")) return false;
  if (!Refresh()) return true;  // written; the bound waits for the next line
  const THistoryRead& read = fJournal.Read();
  size_t most = fLimit + fLimit / 10;
  if (read.Records.size() > most || read.Lines > 4 * most) return Compact();
  return true;
}

// The newest attempts, each in at most three lines, into a new file that
// replaces the journal in one step; bad lines are left behind.
bool TUpdateHistory::Compact() {
  const std::vector<THistoryRecord>& records = fJournal.Read().Records;
  size_t skip = records.size() > fLimit ? records.size() - fLimit : 0;
  std::string text;
  for (size_t i = skip; i < records.size(); ++i) {
    const THistoryRecord& r = records[i];
    text += StartLine(r) + "\n";
    if (r.Resumed) text += ResumeLine(r) + "\n";
    if (r.Ended) text += EndLine(r) + "\n";
  }
  if (!ReplaceFileDurably(fFile, text)) return false;
  Replaced(text);
  return true;
}

// The journal is `whole` now, as this writer replaced it.
void TUpdateHistory::Replaced(std::string_view whole) {
  fJournal = {};
  fJournal.Add(whole);
  fReadBytes = whole.size();
  fReadHash = Hash(whole);
  fEndsInsideALine = false;
}

}  // namespace tirlo
