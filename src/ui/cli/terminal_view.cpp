/*
 * Writes the log to one stream and progress, errors and prompts to the other, which usually share
 * a screen. The bar is redrawn in place with a carriage return, so whatever prints text calls
 * EndProgress first to move off its line. SetProgressRange and SetProgressPosition feed
 * DrawProgress, and AskSecret and Confirm both read their answer through ReadLine.
 */
#include "ui/cli/terminal_view.h"

#include <algorithm>
#include <iostream>

#include "ui/cli/console.h"

namespace tirlo {
namespace {

constexpr int kBarWidth = 40;

}  // namespace

TTerminalView::TTerminalView(TTerminalStreams streams, std::optional<std::string> keyText)
    : fStreams(streams), fKeyText(std::move(keyText)) {}

void TTerminalView::AddLogLine(std::string_view line) {
  EndProgress();
  fStreams.Out << line << '\n' << std::flush;
  LineShown(line);
}

void TTerminalView::Repaint() { fStreams.Out.flush(); }

void TTerminalView::SetProgressRange(int minimum, int maximum) {
  fMinimum = minimum;
  fMaximum = maximum;
  // No real percentage equals -1, so the next draw is not skipped as unchanged.
  fDrawnPercent = -1;
}

void TTerminalView::SetProgressPosition(int position) {
  fPosition = position;
  DrawProgress();
}

void TTerminalView::DrawProgress() {
  if (!fStreams.ErrIsTerminal || fMaximum <= fMinimum) return;
  // A position at the minimum, such as a reset to 0, does not open a bar that is not on screen
  // yet.
  if (fPosition <= fMinimum && !fProgressShown) return;
  long long span = fMaximum - fMinimum;
  long long done = std::clamp<long long>(fPosition - fMinimum, 0, span);
  int percent = static_cast<int>(done * 100 / span);
  if (percent == fDrawnPercent) return;  // redraw only when it moves
  fDrawnPercent = percent;
  // With range 0 to 200 and position 50, percent is 25 and 10 of the 40 cells are filled.
  int filled = static_cast<int>(done * kBarWidth / span);
  fStreams.Err << "\r[" << std::string(static_cast<size_t>(filled), '#')
               << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] " << percent << "%"
               << std::flush;
  fProgressShown = true;
  if (done == span) EndProgress();
}

void TTerminalView::EndProgress() {
  if (!fProgressShown) return;
  fStreams.Err << '\n' << std::flush;
  fProgressShown = false;
}

void TTerminalView::ShowError(std::string_view text) {
  EndProgress();
  fStreams.Err << "Error: " << text << std::endl;
}

void TTerminalView::Note(std::string_view text) {
  EndProgress();
  fStreams.Err << text << std::endl;
}

std::optional<std::string> TTerminalView::ReadLine(bool hidden) {
  std::string line;
  bool ok = false;
  if (hidden && fStreams.HideInput) {
    TEchoOff echoOff;
    ok = static_cast<bool>(std::getline(fStreams.In, line));
    // The Enter key was not echoed either, so the line is ended here.
    fStreams.Err << '\n';
  } else {
    ok = static_cast<bool>(std::getline(fStreams.In, line));
  }
  if (!ok) {
    // End of input or an interrupted read: taken as cancel.
    fStreams.In.clear();
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> TTerminalView::AskSecret(std::string_view title, std::string_view prompt) {
  if (fKeyText) return fKeyText;
  if (!fStreams.InIsTerminal) return std::nullopt;
  EndProgress();
  fStreams.Err << title << ": " << prompt << ' ' << std::flush;
  return ReadLine(true);
}

bool TTerminalView::Confirm(std::string_view question) {
  if (!fStreams.InIsTerminal) return false;
  EndProgress();
  fStreams.Err << question << " [y/N] " << std::flush;
  auto answer = ReadLine(false);
  if (!answer) {
    fStreams.Err << '\n';
    return false;
  }
  std::string a = *answer;
  // The unsigned char parameter matters: std::tolower is undefined for negative char values.
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  return a == "y" || a == "yes";
}

}  // namespace tirlo
