// The update history on a full journal (the attempts it keeps, each with
// its end): what one attempt's start and end cost a program that has read
// the journal before (the lock, the new lines, the check that the rest is
// unchanged, and the writes flushed to the disk), and what the first call
// of a new run costs, which reads the whole journal. The journal lives in
// the temporary folder; the disk's flush time is part of the figures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/update_history.h"

namespace tirlo {
namespace {

THistoryRecord Sensor(const std::string& serial) {
  THistoryRecord r;
  r.Kind = "sensor";
  r.Model = "Optical sensor 3";
  r.Serial = serial;
  r.VersionHW = 3;
  r.FromVersion = 9;
  r.ToVersion = 10;
  r.Image = "SENSOR_235_FIRMWARE";
  return r;
}

const TUpdateResult kUpdated{TUpdateOutcome::Succeeded, TUpdateFailure::None, 0, {}};

// A folder with a journal of `attempts` ended attempts, removed at the end.
class TFullJournal {
 public:
  explicit TFullJournal(size_t attempts)
      : fFolder(std::filesystem::temp_directory_path() / "tirlo_history_bench") {
    std::filesystem::remove_all(fFolder);
    std::filesystem::create_directories(fFolder);
    THistoryRead read;
    std::string text;
    for (size_t i = 0; i < attempts; ++i) {
      THistoryRecord r = Sensor("1-1-1-1-1-1-" + std::to_string(i / 256) + "-" + std::to_string(i % 256));
      r.Id = std::to_string(i);
      r.Program = "window";
      r.Result = THistoryResult::Updated;
      r.Ended = r.Started;
      r.DurationMs = 1000;
      text += StartLine(r) + "\n" + EndLine(r) + "\n";
    }
    std::FILE* out = std::fopen(File().string().c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  ~TFullJournal() { std::filesystem::remove_all(fFolder); }
  std::filesystem::path File() const { return fFolder / kHistoryFileName; }

 private:
  std::filesystem::path fFolder;
};

void BM_HistoryAttemptOnAFullJournal(benchmark::State& state) {
  TFullJournal journal(kHistoryLimit);
  // A large limit: the figure is of the writes, not of compactions.
  TUpdateHistory history(journal.File(), "window", 10 * kHistoryLimit);
  history.End("none", kUpdated);  // the first read
  int i = 0;
  for (auto _ : state) {
    std::string serial = "2-2-2-2-2-2-2-" + std::to_string(++i);
    benchmark::DoNotOptimize(history.Begin(Sensor(serial)));
    benchmark::DoNotOptimize(history.End(serial, kUpdated));
  }
}
BENCHMARK(BM_HistoryAttemptOnAFullJournal)->Unit(benchmark::kMillisecond);

void BM_HistoryFirstCallOfARun(benchmark::State& state) {
  TFullJournal journal(kHistoryLimit);
  for (auto _ : state) {
    TUpdateHistory history(journal.File(), "window");
    benchmark::DoNotOptimize(history.End("none", kUpdated));
  }
}
BENCHMARK(BM_HistoryFirstCallOfARun)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tirlo
