/*
 * Turns argv into options and, for real devices, loaded settings, then builds the platform from
 * them. Parse has to run first, because OpenPlatform reads the Simulate and Settings it filled in.
 * Messages go out through `tell`, and the return value says whether the program goes on.
 */
#include "ui/common/window_command_line.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "app/main_form.h"
#include "ui/common/exit_codes.h"

namespace tirlo {

std::optional<int> TWindowCommandLine::Parse(int argc, char** argv, bool offerTiming, const TTellFunction& tell) {
  CLI::App cli{std::string(kAppTitle), "tirlo-fwupd"};
  // A scenario path such as /tmp/x.json is an argument, not a /option.
  cli.allow_windows_style_options(false);
  cli.set_version_flag("--version", std::string(kAppTitle));
  bool noSimDevices = false;
  cli.add_option("--simulate", Simulate, "Run on the device simulator: a scenario file, or \"demo\"");
  cli.add_flag("-y,--yes", Options.AcceptOffer, "Start an offered update without waiting for a click");
  cli.add_flag("--auto-quit", Options.FollowQuit, "With --simulate: end when the scenario's quit action runs");
  cli.add_flag("--no-sim-devices", noSimDevices, "With --simulate: no \"Simulated devices\" window");
  if (offerTiming)
    cli.add_flag("--timing", Timing, "Write start-up and update timings to the standard error stream");
  Settings.AddOptions(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive as exceptions too. CLI11 writes their text to `out` with code 0
    // and a real error to `err` with another code, which becomes kExitUsage.
    std::ostringstream out, err;
    int code = cli.exit(e, out, err);
    if (!out.str().empty()) tell(out.str(), false);
    if (!err.str().empty()) tell(err.str(), true);
    return code == 0 ? kExitOk : kExitUsage;
  }
  Options.ShowSimDevices = !noSimDevices;
  std::string error;
  // A simulated run skips the load, so a bad settings file cannot stop it.
  if (Simulate.empty() && !Settings.Load(error)) {
    tell(error + "\n", true);
    return kExitUsage;
  }
  return std::nullopt;
}

std::unique_ptr<TProgramPlatform> TWindowCommandLine::OpenPlatform(TMessageLoop* loop,
                                                                   const TTellFunction& tell) const {
  // Constructor failures derived from std::exception end here as null.
  try {
    return std::make_unique<TProgramPlatform>(Simulate, Settings.Settings(), loop);
  } catch (const std::exception& e) {
    tell(std::string("Scenario error: ") + e.what() + "\n", true);
    return nullptr;
  }
}

}  // namespace tirlo
