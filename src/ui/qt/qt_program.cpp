#include "ui/qt/qt_program.h"

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/embedded_resource.h"
#include "ui/common/program_platform.h"
#include "ui/common/program_settings.h"
#include "ui/qt/qt_message_loop.h"
#include "ui/qt/run_timing.h"
#include "ui/qt/updater_app.h"

namespace tirlo {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 1;
constexpr int kExitScenario = 3;

struct TQtProgramOptions {
  std::string Simulate;
  TUpdaterAppOptions App;
  bool NoSimDevices = false;
  bool Timing = false;
  TProgramSettings Settings;  // USB ids, for real devices
};

std::optional<int> ParseOptions(int argc, char** argv, TQtProgramOptions& o) {
  CLI::App cli{std::string(kAppTitle), "tirlo-fwupd"};
  cli.set_version_flag("--version", std::string(kAppTitle));
  cli.add_option("--simulate", o.Simulate, "Run on the device simulator: a scenario file, or \"demo\"");
  cli.add_flag("-y,--yes", o.App.AcceptOffer, "Start an offered update without waiting for a click");
  cli.add_flag("--auto-quit", o.App.FollowQuit, "With --simulate: end when the scenario's quit action runs");
  cli.add_flag("--no-sim-devices", o.NoSimDevices, "With --simulate: no \"Simulated devices\" window");
  cli.add_flag("--timing", o.Timing, "Write start-up and update timings to the standard error stream");
  o.Settings.AddOptions(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = cli.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  o.App.ShowSimDevices = !o.NoSimDevices;
  std::string error;
  if (o.Simulate.empty() && !o.Settings.Load(error)) {
    std::cerr << error << '\n';
    return kExitUsage;
  }
  return std::nullopt;
}

std::span<const uint8_t> Resource(std::string_view name) {
  auto bytes = FindEmbeddedResource(name);
  return bytes ? *bytes : std::span<const uint8_t>();
}

void SetApplicationIcon() {
  auto png = Resource("APPICON");
  QPixmap icon;
  if (!png.empty() && icon.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG"))
    QApplication::setWindowIcon(QIcon(icon));
}

int RunUpdater(const TQtProgramOptions& o, sim::TScenarioRun* scenario, std::chrono::steady_clock::time_point started) {
  std::optional<TRunTiming> timing;
  if (o.Timing) timing.emplace(std::cerr, started);
  TUpdaterApp app(o.Settings.Settings(), scenario, o.App);
  if (timing) {
    timing->WatchWindow(app.Window());
    app.AddListener(*timing);
  }
  if (!app.Start()) return kExitStartFailed;
  return app.Run();
}

}  // namespace

int RunQtProgram(int argc, char** argv, std::chrono::steady_clock::time_point started) {
  TQtProgramOptions o;
  if (auto code = ParseOptions(argc, argv, o)) return *code;
  QApplication::setApplicationDisplayName(QString());
  QApplication::setQuitOnLastWindowClosed(false);
  SetApplicationIcon();

  std::unique_ptr<TMessageLoop> loop = CreateQtMessageLoop();
  std::unique_ptr<TProgramPlatform> platform;
  try {
    platform = std::make_unique<TProgramPlatform>(o.Simulate, o.Settings.Settings(), loop.get());
  } catch (const std::exception& e) {
    std::cerr << "Scenario error: " << e.what() << '\n';
    return kExitScenario;
  }
  return RunUpdater(o, platform->Scenario(), started);
}

}  // namespace tirlo
