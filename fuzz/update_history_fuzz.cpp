// The update history's reader on arbitrary journal bytes: it never throws,
// drops no more lines than it reads, reads the same in two pieces split
// after a line (as a writer reads on from what it read before), and what it
// read, written back as the compaction writes it, reads back the same and
// without a problem.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tirlo::THistoryRead read = tirlo::ReadHistory(bytes);
  if (read.Problems.size() > read.Lines || read.Records.size() > read.Lines) std::abort();
  if (size_t split = bytes.find('\n', bytes.size() / 2); split != std::string_view::npos) {
    tirlo::THistoryReader pieces;
    pieces.Add(bytes.substr(0, split + 1));
    pieces.Add(bytes.substr(split + 1));
    const tirlo::THistoryRead& twice = pieces.Read();
    if (twice.Records != read.Records || twice.Problems != read.Problems || twice.Lines != read.Lines ||
        twice.TornLastLine != read.TornLastLine)
      std::abort();
  }
  std::string again;
  for (const tirlo::THistoryRecord& r : read.Records) {
    again += tirlo::StartLine(r) + "\n";
    if (r.Resumed) again += tirlo::ResumeLine(r) + "\n";
    if (r.Ended) again += tirlo::EndLine(r) + "\n";
  }
  tirlo::THistoryRead reread = tirlo::ReadHistory(again);
  if (!reread.Problems.empty() || reread.Records != read.Records) std::abort();
  return 0;
}
