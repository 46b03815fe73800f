/*
 * Keeps every call the updater makes on its view as plain public data that tests read, and lets
 * tests act from inside those calls through hooks. State is stored before the matching hook runs,
 * so a hook already sees the new line, position or prompt. Questions are answered from a queue
 * filled beforehand. Assigning a fresh object resets the records, the scripted answers and the
 * hooks together.
 */
#pragma once
// A view that records what the updater shows and answers its questions from
// a script.
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/updater_view.h"

namespace tirlo::test {

class TRecordingView : public TUpdaterView {
 public:
  void AddLogLine(std::string_view line) override {
    Lines.emplace_back(line);
    // This copy survives ClearLog, so waits for a line still succeed after the updater has cleared
    // its log.
    AllLines.emplace_back(line);
    if (OnLine) OnLine(line);
  }
  void ClearLog() override { Lines.clear(); }
  void Repaint() override {}
  void SetProgressRange(int minimum, int maximum) override { ProgressMin = minimum; ProgressMax = maximum; }
  void SetProgressPosition(int position) override {
    Progress = position;
    // The peak is not lowered when the position goes back or a new range is set.
    ProgressPeak = std::max(ProgressPeak, position);
    if (OnProgress) OnProgress(position);
  }
  void SetUpdateCaption(std::string_view caption) override { Caption = caption; }
  void SetUpdateEnabled(bool enabled) override { UpdateEnabled = enabled; }
  void SetWindowEnabled(bool enabled) override { WindowEnabled = enabled; }
  void SetBusyCursor(bool busy) override { Busy = busy; }
  void ShowError(std::string_view text) override { Errors.emplace_back(text); }
  std::optional<std::string> AskSecret(std::string_view title, std::string_view prompt) override {
    Prompts.push_back(std::string(title) + ": " + std::string(prompt));
    // The queue is read only after this hook, so the hook can still add the answer to the question
    // being asked.
    if (OnAsk) OnAsk();  // runs as inside a modal box's message loop
    // An exhausted script behaves like a cancel, so a test that forgets an answer gets a cancelled
    // question and not a hang.
    if (Answers.empty()) return std::nullopt;
    auto answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  void Offered(const TCommonTirloUsbDevice&, const TTirloUsbFirmware&) override { ++Offers; }
  void Verdict(const TCommonTirloUsbDevice&, TVerdict verdict) override { Verdicts.push_back(verdict); }
  void TargetOffered(const TTirloTargetObject&, const TTirloUsbFirmware&) override { ++TargetOffers; }
  void TargetVerdict(const TTirloTargetObject&, TVerdict verdict) override { TargetVerdicts.push_back(verdict); }
  void StepReached(const TSerialNum&, int step) override { Steps.push_back(step); }
  void Finished(const TUpdateResult& result) override { Outcomes.push_back(result); }

  bool Logged(std::string_view line) const {
    // The whole line must match exactly, including trailing spaces; a part of a line is not found.
    for (const auto& l : AllLines)
      if (l == line) return true;
    return false;
  }

  std::vector<std::string> Lines;     // the log as on screen
  std::vector<std::string> AllLines;  // every line ever logged
  std::vector<std::string> Errors;
  std::vector<std::string> Prompts;
  std::deque<std::optional<std::string>> Answers;  // nothing: cancel
  std::string Caption;
  // The typed events, in order.
  int Offers = 0;
  std::vector<TVerdict> Verdicts;
  int TargetOffers = 0;
  std::vector<TVerdict> TargetVerdicts;
  std::vector<int> Steps;
  std::vector<TUpdateResult> Outcomes;
  int ProgressMin = 0, ProgressMax = 100, Progress = 0, ProgressPeak = 0;
  // Hooks that run inside the updater's own calls, e.g. in the flashing loop.
  std::function<void(std::string_view)> OnLine;
  std::function<void(int)> OnProgress;
  std::function<void()> OnAsk;
  // Tests also write UpdateEnabled: SettleAcceptingOffers clears it to mark an offer as taken.
  bool UpdateEnabled = false, WindowEnabled = true, Busy = false;
};

}  // namespace tirlo::test
