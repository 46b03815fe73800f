/*
 * Sets up the window program in layers that depend on one another: command line, message loop,
 * platform, then window and updater. A layer that fails ends the run with its own exit status, and
 * locals are destroyed in reverse order, so the loop outlives the platform and both outlive the
 * window.
 */
#include "ui/qt/qt_program.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/embedded_resource.h"
#include "ui/common/exit_codes.h"
#include "ui/common/window_command_line.h"
#include "ui/qt/qt_message_loop.h"
#include "ui/qt/run_timing.h"
#include "ui/qt/updater_window.h"

namespace tirlo {
namespace {

void Tell(const std::string& text, bool error) { (error ? std::cerr : std::cout) << text << std::flush; }

std::span<const uint8_t> Resource(std::string_view name) {
  auto bytes = FindEmbeddedResource(name);
  return bytes ? *bytes : std::span<const uint8_t>();
}

void SetApplicationIcon() {
  auto png = Resource("APPICON");
  QPixmap icon;
  // A missing or unreadable picture just leaves the icon unset.
  if (!png.empty() && icon.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG"))
    QApplication::setWindowIcon(QIcon(icon));
}

int RunUpdater(const TWindowCommandLine& o, sim::TScenarioRun* scenario,
               std::chrono::steady_clock::time_point started) {
  // Declared before `app`, which keeps a pointer to it as a listener and so must be destroyed
  // first.
  std::optional<TRunTiming> timing;
  if (o.Timing) timing.emplace(std::cerr, started);
  TUpdaterWindow window;
  TWindowProgram app(window, o.Settings.Settings(), scenario, o.Options);
  if (timing) {
    timing->WatchWindow(window);
    app.AddListener(*timing);
  }
  if (!app.Start()) return kWindowExitStartFailed;
  return app.Run();
}

}  // namespace

int RunQtProgram(int argc, char** argv, std::chrono::steady_clock::time_point started) {
  TWindowCommandLine o;
  // Tests whether a status is present, not its value: --help gives 0 and still ends here.
  if (auto code = o.Parse(argc, argv, true, Tell)) return *code;
  QApplication::setApplicationDisplayName(QString());
  // Closing the last window must not end Qt's loop by itself; the exit goes through OnClose and
  // the host's End.
  QApplication::setQuitOnLastWindowClosed(false);
  SetApplicationIcon();

  std::unique_ptr<TMessageLoop> loop = CreateQtMessageLoop();
  std::unique_ptr<TProgramPlatform> platform = o.OpenPlatform(loop.get(), Tell);
  if (!platform) return kWindowExitScenario;
  return RunUpdater(o, platform->Scenario(), started);
}

}  // namespace tirlo
