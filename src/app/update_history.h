#pragma once
// The update history: every update attempt, from the window and from the
// terminal program, in a journal in the data folder ("history.jsonl", one
// JSON object per line, docs/app.md). An attempt's start line is written
// before anything is sent to the object, its end line when the outcome is
// known; an attempt without an end (the program was killed, or the object
// left in the middle) is interrupted, and the bootloader's rewrite that
// follows resumes it. Each line is synced to the disk as it is written. The
// journal keeps the newest attempts only: it is compacted into a new file
// renamed over the old one. The window and the terminal program may write
// it at the same time: each write is made under a lock shared by every
// process ("history.jsonl.lock" beside it), after reading what the other
// wrote since. It never touches the parameter files.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater_events.h"
#include "platform/simulated_time.h"

namespace tirlo {

using THistoryTime = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr std::string_view kHistoryFileName = "history.jsonl";
// The attempts kept; the journal is compacted back to them once it holds a
// tenth more.
inline constexpr size_t kHistoryLimit = 10000;

enum class THistoryResult {
  // Stopped in the middle: the object left, or a step in its bootloader
  // failed (Reason says which; none: the program was killed). Rewriting the
  // bootloader when it is found again resumes the attempt.
  Interrupted,
  Updated,        // the object runs the new firmware (with its parameters back)
  Failed,         // stopped before the switch to the bootloader, or no image; Reason says why
  RestoreFailed,  // new firmware, parameters not restored (retried at the next plug-in)
};

// One attempt as the journal tells it.
struct THistoryRecord {
  std::string Id;
  std::string Program;  // "window" or "terminal"
  std::string Kind;     // "sensor", "trigger", ..., "frame", "network target"
  std::string Model;
  std::string Serial;
  std::string ControllerSerial;  // frames and network targets: their controller's
  int Index = 0;                 // network targets: the bus index
  uint16_t VersionHW = 0;
  std::optional<uint16_t> FromVersion;  // nothing: the object sat in its bootloader
  uint16_t ToVersion = 0;
  std::string Image;
  std::string ImageSet;  // where the image came from: "built-in" or "set N, fetched DATE"; may be empty
  THistoryTime Started{};
  std::optional<THistoryTime> Resumed;  // the last resume, and who resumed it
  std::string ResumedBy;
  THistoryResult Result = THistoryResult::Interrupted;
  std::string Reason;
  uint32_t SeamError = 0;
  std::optional<THistoryTime> Ended;
  std::optional<int64_t> DurationMs;

  // Taken up again at `at` by `program`: whatever ended it before is undone.
  void Resume(THistoryTime at, std::string program);

  bool operator==(const THistoryRecord&) const = default;
};

struct THistoryRead {
  // In the order of their start lines.
  std::vector<THistoryRecord> Records;
  // Lines dropped, with why ("line 7: not JSON").
  std::vector<std::string> Problems;
  // The last line was cut short (a write stopped by a crash) and dropped.
  bool TornLastLine = false;
  size_t Lines = 0;
};

// Reads journal bytes: bad lines are dropped and reported, never thrown.
THistoryRead ReadHistory(std::string_view bytes);

// Reads a journal piece by piece, as it grows: what each piece adds goes on
// from the records of the pieces before it.
class THistoryReader {
 public:
  // Whole lines; a last one without its line end is cut short when it is
  // not JSON.
  void Add(std::string_view bytes);
  const THistoryRead& Read() const { return fRead; }
  THistoryRead Take() { return std::move(fRead); }

 private:
  THistoryRead fRead;
  std::map<std::string, size_t, std::less<>> fIndex;  // attempt id -> record
};

// The journal lines of a record: its start, its resume and its end, as far
// as it has them.
std::string StartLine(const THistoryRecord& record);
std::string ResumeLine(const THistoryRecord& record);
std::string EndLine(const THistoryRecord& record);

// "2025-12-16T10:47:03.123Z"; the reader takes the same, or less of it
// ("2025-12-16", "2025-12-16T10:47", with a space instead of the T).
std::string HistoryTimeText(THistoryTime time);
std::optional<THistoryTime> ParseHistoryTime(std::string_view text);
const char* HistoryResultText(THistoryResult result);
// Why an update failed, in words.
const char* FailureText(TUpdateFailure failure);

// The journal of one data folder, read and written by one program. Its
// writes are best effort: a failed one returns false and the update goes on.
// Each call first reads what was added to the journal since the last one
// (by this program or the other), so an attempt that the other closed is
// never reopened, and one it left interrupted is resumed here.
class TUpdateHistory {
 public:
  using TClock = std::function<THistoryTime()>;
  using TSteadyClock = std::function<TSeamTime()>;

  // `clock` tells the time written in the lines (the system clock);
  // `steady` measures the attempts this object begins (the seam's clock,
  // which the system's clock steps do not move).
  TUpdateHistory(std::filesystem::path file, std::string program, size_t limit = kHistoryLimit,
                 TClock clock = nullptr, TSteadyClock steady = nullptr);

  const std::filesystem::path& File() const { return fFile; }
  // The journal now; a missing one is empty. Nothing when it cannot be read.
  static std::optional<THistoryRead> Read(const std::filesystem::path& file);

  // An attempt starts on the object described (Id, Program and Started are
  // filled here); it is the object's open attempt from now on.
  bool Begin(THistoryRecord object);
  // A bootloader is taken up to be rewritten or validated: the object's
  // open or interrupted attempt, of either program, is resumed; without
  // one, an attempt is begun on `object` when given.
  bool Resume(const std::string& serial, const THistoryRecord* object);
  // An outcome for the object: its open attempt, or the interrupted one of
  // an earlier run or the other program, ends with it. Success and failures
  // before the switch close the attempt; a failure in the bootloader leaves
  // it interrupted, and RestoreFailed open to the retry.
  bool End(const std::string& serial, const TUpdateResult& result);

 private:
  // Takes in what the journal gained since the last read, or all of it
  // when it was replaced or changed otherwise. False when it cannot be read.
  bool Refresh();
  bool BeginLocked(THistoryRecord object);
  // Appends one line; past the limit the journal is compacted.
  bool Write(const std::string& line);
  bool Compact();
  void Replaced(std::string_view whole);
  // The object's newest attempt when it is still open to a resume or an end.
  const THistoryRecord* Find(const std::string& serial) const;
  int64_t DurationOf(const THistoryRecord& record) const;

  std::filesystem::path fFile;
  std::filesystem::path fLockFile;
  std::string fProgram;
  size_t fLimit;
  TClock fClock;
  TSteadyClock fSteady;
  // The journal's whole lines as last read: their length and a hash of
  // them, to tell whether the file only grew since.
  THistoryReader fJournal;
  size_t fReadBytes = 0;
  size_t fReadHash = 0;
  bool fEndsInsideALine = false;
  // The attempts this object began, at the steady clock.
  std::map<std::string, TSeamTime, std::less<>> fBegun;
};

}  // namespace tirlo
