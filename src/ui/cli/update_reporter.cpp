/*
 * Lets several threads share one output stream that mixes finished lines with a status line
 * redrawn in place. Each public method takes the mutex, erases the status line, prints and redraws
 * as needed; ClearBars and DrawBars take no lock themselves and rely on the caller holding it.
 */
#include "ui/cli/update_reporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace tirlo {
namespace {

constexpr int kBarWidth = 10;
// The status line stays within a narrow terminal: bars for a few updates,
// only the percentages for more, and never wider than this.
constexpr size_t kBarsShown = 3;
constexpr size_t kLineWidth = 79;

// The first number of a serial number and its last two tell the objects of
// one range apart: "78..51-52".
std::string ShortName(const TPlanObject& object) {
  if (!object.Serial.IsOk()) return object.Kind;
  std::string serial = object.Serial.ToStr();
  size_t first = serial.find('-');
  size_t last = serial.rfind('-');
  // For "78-90-51-52" this finds the dash before "51", giving "78..51-52". For "78-51-52" it is
  // also the first dash, so the serial is returned whole. The check for 0 keeps last - 1 from
  // wrapping around.
  size_t second = last == std::string::npos || last == 0 ? std::string::npos : serial.rfind('-', last - 1);
  if (first == std::string::npos || second == std::string::npos || second <= first) return serial;
  return serial.substr(0, first) + ".." + serial.substr(second + 1);
}

std::string Bar(const TPlanObject& object, int percent, bool withBar) {
  if (!withBar) return fmt::format("{} {}%", ShortName(object), percent);
  // The division rounds down: 47 percent fills 4 of the 10 cells.
  int filled = percent * kBarWidth / 100;
  return fmt::format("{} [{}{}] {:3}%", ShortName(object), std::string(filled, '#'),
                     std::string(kBarWidth - filled, '-'), percent);
}

}  // namespace

TUpdateReporter::TUpdateReporter(std::ostream& out, bool terminal) : fOut(out), fTerminal(terminal) {}

void TUpdateReporter::Started(const TPlanObject& object) {
  std::lock_guard lock(fMutex);
  ClearBars();
  fOut << ObjectLabel(object) << ": updating " << VersionsText(object) << '\n';
  // The key is the object's address, so the plan's object list must not grow while updates run.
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
  // An object that has not started or has already ended has no bar, so a late report does not
  // bring one back.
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
  // Returns to the first column and erases to the end of that row only.
  fOut << "\r\033[K";
  fBarsDrawn = false;
}

void TUpdateReporter::DrawBars() {
  if (!fTerminal || fBars.empty()) {
    // Without a status line, the text just printed still has to be flushed.
    fOut << std::flush;
    return;
  }
  std::string line;
  bool withBars = fBars.size() <= kBarsShown;
  for (const auto& [object, percent] : fBars) line += (line.empty() ? "" : "  ") + Bar(*object, percent, withBars);
  // A line that wrapped could not be erased by ClearBars, which reaches one row.
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  fOut << line << std::flush;
  fBarsDrawn = true;
}

}  // namespace tirlo
