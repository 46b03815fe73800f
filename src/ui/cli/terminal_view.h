#pragma once
// The updater's view in a terminal: log lines on the output stream exactly
// as logged, a progress bar on the error stream when that is a terminal,
// error boxes and prompts on the error stream, answers from the input.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/program_view.h"

namespace tirlo {

struct TTerminalStreams {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  bool InIsTerminal = false;   // answers can be asked for
  bool ErrIsTerminal = false;  // the progress bar is drawn
  // Input with echo off for secrets (the process's own terminal only).
  bool HideInput = false;
};

class TTerminalView : public TProgramView {
 public:
  // `keyText`: the device key given on the command line, used instead of
  // asking. Never shown or logged.
  TTerminalView(TTerminalStreams streams, std::optional<std::string> keyText);

  void AddLogLine(std::string_view line) override;
  void ClearLog() override {}
  void Repaint() override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void SetUpdateCaption(std::string_view) override {}
  void SetUpdateEnabled(bool) override {}
  void SetWindowEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void ShowError(std::string_view text) override;
  std::optional<std::string> AskSecret(std::string_view title, std::string_view prompt) override;

  // Asks a yes/no question; false without a terminal or on anything but yes.
  bool Confirm(std::string_view question);
  // A note for the person at the terminal (error stream).
  void Note(std::string_view text);

 private:
  std::optional<std::string> ReadLine(bool hidden);
  void DrawProgress();
  void EndProgress();

  TTerminalStreams fStreams;
  std::optional<std::string> fKeyText;
  bool fProgressShown = false;
  int fMinimum = 0, fMaximum = 100, fPosition = 0, fDrawnPercent = -1;
};

}  // namespace tirlo
