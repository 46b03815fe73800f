#include "ui/win32/win32_program.h"

#include "ui/win32/windows_api.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ui/common/program_platform.h"
#include "ui/common/program_settings.h"
#include "ui/win32/updater_app.h"
#include "ui/win32/win32_text.h"

namespace tirlo {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 1;
constexpr int kExitScenario = 3;

struct TWin32ProgramOptions {
  std::string Simulate;
  TUpdaterAppOptions App;
  bool NoSimDevices = false;
  TProgramSettings Settings;  // USB ids, for real devices
};

bool LeadsSomewhere(DWORD stream) {
  HANDLE handle = GetStdHandle(stream);
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// To the standard stream when it leads somewhere; a window program started
// from the desktop has none, and shows the text in a box.
void Tell(const std::string& text, bool error) {
  if (text.empty()) return;
  std::ostream& out = error ? std::cerr : std::cout;
  if (LeadsSomewhere(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
    out << text << std::flush;
    return;
  }
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(kAppTitle).c_str(), MB_OK | (error ? MB_ICONERROR : 0));
}

std::optional<int> ParseOptions(int argc, char** argv, TWin32ProgramOptions& o) {
  CLI::App cli{std::string(kAppTitle), "tirlo-fwupd"};
  // A scenario path such as /tmp/x.json is an argument, not a /option.
  cli.allow_windows_style_options(false);
  cli.set_version_flag("--version", std::string(kAppTitle));
  cli.add_option("--simulate", o.Simulate, "Run on the device simulator: a scenario file, or \"demo\"");
  cli.add_flag("-y,--yes", o.App.AcceptOffer, "Start an offered update without waiting for a click");
  cli.add_flag("--auto-quit", o.App.FollowQuit, "With --simulate: end when the scenario's quit action runs");
  cli.add_flag("--no-sim-devices", o.NoSimDevices, "With --simulate: no \"Simulated devices\" window");
  o.Settings.AddOptions(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    int code = cli.exit(e, out, err);
    Tell(out.str(), false);
    Tell(err.str(), true);
    return code == 0 ? 0 : kExitUsage;
  }
  o.App.ShowSimDevices = !o.NoSimDevices;
  std::string error;
  if (o.Simulate.empty() && !o.Settings.Load(error)) {
    Tell(error + "\n", true);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

void UseParentConsole() {
  if (LeadsSomewhere(STD_OUTPUT_HANDLE) || LeadsSomewhere(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* stream = nullptr;
  freopen_s(&stream, "CONOUT$", "w", stdout);
  freopen_s(&stream, "CONOUT$", "w", stderr);
}

int RunWin32Program(int argc, char** argv) {
  TWin32ProgramOptions o;
  if (auto code = ParseOptions(argc, argv, o)) return *code;
  std::unique_ptr<TProgramPlatform> platform;
  try {
    platform = std::make_unique<TProgramPlatform>(o.Simulate, o.Settings.Settings());
  } catch (const std::exception& e) {
    Tell(std::string("Scenario error: ") + e.what() + "\n", true);
    return kExitScenario;
  }
  TUpdaterApp app(o.Settings.Settings(), platform->Scenario(), o.App);
  if (!app.Start()) return kExitStartFailed;
  return app.Run();
}

}  // namespace tirlo
