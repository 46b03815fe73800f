#include "ui/cli/update_reporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace tirlo {
namespace {

constexpr int kBarWidth = 10;

std::string Bar(const TPlanObject& object, int percent) {
  int filled = percent * kBarWidth / 100;
  std::string serial = object.Serial.IsOk() ? object.Serial.ToStr() : object.Kind;
  return fmt::format("{} [{}{}] {:3}%", serial, std::string(filled, '#'), std::string(kBarWidth - filled, '-'),
                     percent);
}

}  // namespace

TUpdateReporter::TUpdateReporter(std::ostream& out, bool terminal) : fOut(out), fTerminal(terminal) {}

void TUpdateReporter::Started(const TPlanObject& object) {
  std::lock_guard lock(fMutex);
  ClearBars();
  fOut << ObjectLabel(object) << ": updating " << VersionsText(object) << '\n';
  fBars[&object] = 0;
  DrawBars();
}

void TUpdateReporter::Ended(const TPlanObject& object) {
  std::lock_guard lock(fMutex);
  ClearBars();
  std::string result = ObjectResultText(object.Result);
  if (!object.Reason.empty()) result += ": " + object.Reason;
  fOut << ObjectLabel(object) << ": " << result << fmt::format(" ({:.1f} s)", object.Seconds) << '\n';
  fBars.erase(&object);
  DrawBars();
}

void TUpdateReporter::Progress(const TPlanObject& object, int percent) {
  std::lock_guard lock(fMutex);
  auto bar = fBars.find(&object);
  percent = std::clamp(percent, 0, 100);
  if (!fTerminal || bar == fBars.end() || bar->second == percent) return;
  bar->second = percent;
  ClearBars();
  DrawBars();
}

void TUpdateReporter::Close() {
  std::lock_guard lock(fMutex);
  ClearBars();
}

void TUpdateReporter::ClearBars() {
  if (!fBarsDrawn) return;
  fOut << "\r\033[K";
  fBarsDrawn = false;
}

void TUpdateReporter::DrawBars() {
  if (!fTerminal || fBars.empty()) {
    fOut << std::flush;
    return;
  }
  std::string line;
  for (const auto& [object, percent] : fBars) line += (line.empty() ? "" : "  ") + Bar(*object, percent);
  fOut << line << std::flush;
  fBarsDrawn = true;
}

}  // namespace tirlo
