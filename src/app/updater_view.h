#pragma once
// What the updater shows and asks, independent of any toolkit. The window,
// the terminal program and the tests each implement it. All calls come on the
// main thread. Besides what it shows, every view receives the typed
// outcome events (TUpdaterEvents); they do nothing unless overridden.
#include <optional>
#include <string>
#include <string_view>

#include "app/updater_events.h"

namespace tirlo {

class TUpdaterView : public TUpdaterEvents {
 public:
  virtual ~TUpdaterView() = default;

  // The log: one line per message; the view shows the newest line.
  virtual void AddLogLine(std::string_view line) = 0;
  virtual void ClearLog() = 0;
  // Shows what was logged at once, inside a long step.
  virtual void Repaint() = 0;
  // Inside a long step that handles no messages: a window answers the
  // window system (paint, the desktop's checks that it still responds)
  // while the updater's own messages and user input wait. Called often;
  // nothing by default.
  virtual void KeepAlive() {}

  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;

  // The Update button; its click runs TForm1::ClickUpdate().
  virtual void SetUpdateCaption(std::string_view caption) = 0;
  virtual void SetUpdateEnabled(bool enabled) = 0;

  virtual void SetWindowEnabled(bool enabled) = 0;
  virtual void SetBusyCursor(bool busy) = 0;

  // A modal error box with one OK button.
  virtual void ShowError(std::string_view text) = 0;
  // A one-line input box whose text is a secret (masked, never echoed or
  // logged); nothing when the user cancels.
  virtual std::optional<std::string> AskSecret(std::string_view title, std::string_view prompt) = 0;
};

}  // namespace tirlo
