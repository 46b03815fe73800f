#pragma once
// The window program's command line, the same with every toolkit: the
// simulated run, the window program's options, --timing where the toolkit
// measures, and the USB ids; and the platform it asks for. Main thread, at
// start-up.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/message_loop.h"
#include "ui/common/program_platform.h"
#include "ui/common/program_settings.h"
#include "ui/common/window_program.h"

namespace tirlo {

// Where the program's messages go: its standard streams, or a message box.
// `text` ends with a new line.
using TTellFunction = std::function<void(const std::string& text, bool error)>;

struct TWindowCommandLine {
  // Parses the command line and, for real devices, reads the settings. The
  // exit status when the program ends here: 0 after --help or --version,
  // kExitUsage for a bad command line or settings file. `offerTiming`:
  // whether the toolkit offers --timing.
  std::optional<int> Parse(int argc, char** argv, bool offerTiming, const TTellFunction& tell);
  // Installs the platform asked for, on `loop` when the toolkit has its
  // own; null when the scenario cannot be read (and `tell` has said why).
  std::unique_ptr<TProgramPlatform> OpenPlatform(TMessageLoop* loop, const TTellFunction& tell) const;

  std::string Simulate;
  TWindowProgramOptions Options;
  bool Timing = false;
  TProgramSettings Settings;  // USB ids, for real devices
};

}  // namespace tirlo
