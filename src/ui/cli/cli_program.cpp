/*
 * Turns a command line into one command and its exit status. RunCli has ParseOptions fill
 * TCliOptions, loads the settings, sets up the real or simulated platform and hands over to
 * RunCommand, which picks the command. The commands reach devices and folders through Devices()
 * and Environment(), so the platform has to be in place before a simulated run starts its command.
 * Output goes to the streams in TCliIo, and a simulation report is written after the command has
 * ended.
 */
#include "ui/cli/cli_program.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "app/main_form.h"
#include "app/parameter_file.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "platform/embedded_resource.h"
#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"
#include "sim/scenario/sim_report.h"
#include "ui/cli/device_filter.h"
#include "ui/cli/device_listing.h"
#include "ui/common/exit_codes.h"
#include "ui/cli/history_listing.h"
#include "ui/cli/image_listing.h"
#include "ui/cli/refresh_command.h"
#include "ui/cli/sensor_listing.h"
#include "ui/cli/update_all.h"
#include "ui/cli/updater_session.h"
#include "ui/common/program_platform.h"
#include "ui/common/program_settings.h"

namespace tirlo {
namespace {

enum class TCommand { Run, List, Images, Update, Sensors, History, Refresh };

// One set of options serves all commands, so a field can mean different things: Serial picks the
// device for update but filters the records for history.
struct TCliOptions {
  TCommand Command = TCommand::Run;
  std::string Simulate;
  std::string SimReport;
  bool Json = false;
  bool Yes = false;
  std::string Key;  // empty: asked for when needed
  std::string Serial;
  std::string Path;
  bool All = false;     // update: every object present
  bool DryRun = false;  // update --all: the plan only
  std::string Since;  // history: empty for all
  uint32_t TimeoutSeconds = 300;
  double ListenSeconds = 2;
  bool Points = false;
  double DurationSeconds = 0;  // 0: until Ctrl-C
  TProgramSettings Settings;  // USB ids, for real devices
};

// Parses the command line; an exit status when the program ends here.
std::optional<int> ParseOptions(const std::vector<std::string>& args, TCliOptions& o, TCliIo& io) {
  CLI::App app{std::string(kAppTitle) + " in a terminal", "tirlo-fwupd-cli"};
  // Options are --name on every system: a path such as /tmp/x is an argument.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string(kAppTitle));
  app.footer(
      "Exit status: 0 done (update: the device runs the new firmware), 1 update failed, 2 bad command line\n"
      "or settings file, 3 no device (or several and none chosen), 4 up to date, 5 no update for the device\n"
      "(no image, the USB 3.0 rule, or its serial number unreadable), 6 update not accepted (declined, no\n"
      "terminal without --yes, key refused), 7 data folder unusable, 8 new firmware but parameters not\n"
      "restored, 9 scenario or report error, 10 timed out, 11 update --all: some objects not updated\n"
      "(failed, held back, locked without a key, or left), 130 Ctrl-C. See docs/cli.md.");
  app.add_option("--simulate", o.Simulate, "Run on the device simulator: a scenario file, or \"demo\"");
  app.add_option("--sim-report", o.SimReport, "With --simulate: write the simulated devices' final state (JSON)");
  app.add_flag("--json", o.Json, "list, images, sensors, history, update --all: JSON output");
  app.add_flag("-y,--yes", o.Yes, "Accept the update offer without asking");
  app.add_option("--key", o.Key, "The device key of a locked device (also TIRLO_DEVICE_KEY)")
      ->envname("TIRLO_DEVICE_KEY");
  // Kept in milliseconds in 32 bits: about 49 days at most.
  app.add_option("--timeout", o.TimeoutSeconds, "update: seconds to wait for a result (0: no limit)")
      ->check(CLI::Range(0u, std::numeric_limits<uint32_t>::max() / 1000));
  o.Settings.AddOptions(app);
  // With no subcommand, Command keeps its initial value, Run.
  app.require_subcommand(0, 1);
  auto* run = app.add_subcommand("run", "Run the updater until Ctrl-C (the default)");
  auto* list = app.add_subcommand("list", "List the devices present with identity and verdict");
  auto* images = app.add_subcommand("images", "List the firmware images, built-in and fetched, and where each comes from");
  auto* update = app.add_subcommand("update", "Update one device and exit with the result");
  update->add_option("--serial", o.Serial, "The device's serial number (as shown by list)");
  update->add_option("--path", o.Path, "The device's path (as shown by list)");
  update->add_flag("--all", o.All, "Update every device, frame and network target that needs it, carriers side by side");
  update->add_flag("--dry-run", o.DryRun, "With --all: print the plan and change nothing");
  auto* sensors = app.add_subcommand("sensors", "List the wireless sensors each network controller hears");
  sensors->add_option("--listen", o.ListenSeconds, "Seconds to listen before listing (default 2)")
      ->check(CLI::Range(0.0, 3600.0));
  sensors->add_flag("--points", o.Points, "Stream the sensors' points as JSON lines until Ctrl-C instead");
  sensors->add_option("--duration", o.DurationSeconds, "With --points: stop after this many seconds")
      ->check(CLI::Range(0.0, 1e6));
  auto* history = app.add_subcommand("history", "List the update attempts recorded in the data folder, newest first");
  history->add_option("--serial", o.Serial, "Only those of this object, or of the targets of this controller");
  history->add_option("--since", o.Since, "Only those started at or after this UTC time (2025-12-01T08:00)");
  auto* refresh = app.add_subcommand("refresh", "Fetch the published firmware set; keep it when it passes every check");
  // Lets the general options stand after the subcommand too, as in "list --json".
  for (auto* sub : {run, list, images, update, sensors, history, refresh}) sub->fallthrough();

  // CLI11 takes a vector of arguments in reverse order, the last one first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Asking for help or the version also arrives as a ParseError. CLI11 prints the text and
    // returns 0 for those, which counts as success; its various error codes all become kExitUsage.
    int code = app.exit(e, io.Out, io.Err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (list->parsed()) o.Command = TCommand::List;
  if (images->parsed()) o.Command = TCommand::Images;
  if (update->parsed()) o.Command = TCommand::Update;
  if (sensors->parsed()) o.Command = TCommand::Sensors;
  if (history->parsed()) o.Command = TCommand::History;
  if (refresh->parsed()) o.Command = TCommand::Refresh;
  // The rules from here on concern combinations of options, so they are checked once everything is
  // parsed.
  if (!o.SimReport.empty() && o.Simulate.empty()) {
    io.Err << "--sim-report needs --simulate\n";
    return kExitUsage;
  }
  if (!o.Serial.empty() && !o.Path.empty()) {
    io.Err << "Give --serial or --path, not both\n";
    return kExitUsage;
  }
  if (o.All && (!o.Serial.empty() || !o.Path.empty())) {
    io.Err << "Give --all or a device (--serial, --path), not both\n";
    return kExitUsage;
  }
  if (o.DryRun && !o.All) {
    io.Err << "--dry-run goes with update --all\n";
    return kExitUsage;
  }
  return std::nullopt;
}

// A resource that is not found gives an empty span.
std::span<const uint8_t> Resource(std::string_view name) {
  auto bytes = FindEmbeddedResource(name);
  return bytes ? *bytes : std::span<const uint8_t>();
}

TParameterFile UserParameters() { return TParameterFile(Environment().LocalDataFolder() / kUserFolderName); }

// Callers ask this only when --serial or --path was given. A path is compared without regard to
// case and only with the device itself. A serial number must be spelled as ToStr writes it, and it
// also matches a carrier through one of its targets.
bool Matches(const TListedDevice& d, const TCliOptions& o) {
  if (!o.Path.empty()) {
    if (d.Path.size() != o.Path.size()) return false;
    for (size_t i = 0; i < d.Path.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(d.Path[i])) != std::tolower(static_cast<unsigned char>(o.Path[i])))
        return false;
    return true;
  }
  // The serial number counts only for a device that could be opened.
  if (d.Opened && d.Serial.ToStr() == o.Serial) return true;
  for (const TListedDevice& target : d.Targets)
    if (Matches(target, o)) return true;
  return false;
}

// The serial number of the matching device, or of its matching target.
TSerialNum ChosenSerial(const TListedDevice& d, const TCliOptions& o) {
  // With --path the carrier itself is meant, so its targets are passed over. With --serial the
  // number may be that of a target, and then the target's number is returned although the carrier
  // is the device that matched.
  for (const TListedDevice& target : d.Targets)
    if (o.Path.empty() && Matches(target, o)) return target.Serial;
  return d.Serial;
}

// On real devices, what an empty list means and how to get access.
std::string RealDevicesNotes(const std::vector<TListedDevice>& devices, const TProgramSettings& settings) {
  std::string notes;
  if (devices.empty()) {
    notes += fmt::format("No device with the USB vendor id 0x{:04X} is present", settings.Settings().UsbVendorId);
    if (!settings.File().empty())
      notes += fmt::format(" (set it in {} or with --usb-vendor-id)", settings.File().string());
    notes += ".\n";
  }
  const std::string& rule = settings.Settings().UsbAccessRule;
  bool denied =
      std::ranges::any_of(devices, [](const TListedDevice& d) { return d.Verdict == TListVerdict::AccessDenied; });
  // Without a configured rule there is nothing to name, so the hint is left out.
  if (denied && !rule.empty())
    notes += "Access to a device was denied: install the udev rule " + rule + " and replug the device.\n";
  return notes;
}

int ListCommand(const TCliOptions& o, TCliIo& io, const TUpdaterImages& images, bool simulated) {
  TParameterFile parameters = UserParameters();
  auto devices = ListDevices(images.Images, &parameters, Environment().OsRelease());
  AddImageOrigins(devices, images);
  // The JSON output carries no notes, so that a script can parse all of it.
  if (o.Json) {
    io.Out << DevicesJson(devices).dump(2) << '\n';
  } else if (simulated) {
    io.Out << DevicesText(devices);
  } else {
    if (!devices.empty()) io.Out << DevicesText(devices);
    io.Out << RealDevicesNotes(devices, o.Settings);
  }
  return kExitOk;
}

// Listens to every network controller present, then lists the sensors
// heard or streams their points until Ctrl-C (or the duration ends).
int SensorsCommand(const TCliOptions& o, TCliIo& io) {
  TSensorWatch watch;
  if (!o.Points) {
    // Listen returns false when it was interrupted. The option is limited to 3600 seconds, so the
    // product is at most 3600000 ms; 2.5 seconds give 2500.
    if (!watch.Listen(static_cast<uint32_t>(o.ListenSeconds * 1000))) return kExitInterrupted;
    auto networks = watch.Networks();
    if (o.Json) io.Out << SensorsJson(networks).dump(2) << '\n';
    else io.Out << SensorsText(networks);
    return kExitOk;
  }
  // Only streaming needs a controller to be present; the listing above also prints an empty result
  // and succeeds.
  if (watch.Empty()) {
    io.Err << "No network controller present.\n";
    return kExitNoDevice;
  }
  watch.StreamPoints(io.Out);
  // No duration means listening in rounds of one hour until a round is interrupted, so this branch
  // can only end with kExitInterrupted.
  if (o.DurationSeconds <= 0) {
    while (watch.Listen(60 * 60 * 1000)) {
    }
    return kExitInterrupted;
  }
  // The option allows up to 1e6 seconds, which is 1e9 ms and still fits in 32 bits.
  return watch.Listen(static_cast<uint32_t>(o.DurationSeconds * 1000)) ? kExitOk : kExitInterrupted;
}

// The update history of the data folder (a simulated run's: the scenario's
// folder); problems with its lines go to standard error, or into the JSON.
int HistoryCommand(const TCliOptions& o, TCliIo& io) {
  THistoryFilter filter;
  if (!o.Serial.empty()) {
    TSerialNum serial;
    if (!serial.FromStr(o.Serial)) {
      io.Err << "Not a serial number: " << o.Serial << '\n';
      return kExitUsage;
    }
    // Parsed and written again, so that the filter compares the form ToStr gives and not the
    // user's spelling.
    filter.Serial = serial.ToStr();
  }
  // The assignment inside the condition is intended: it stores the parsed time, and an empty
  // result means the text was not a date.
  if (!o.Since.empty() && !(filter.Since = ParseHistoryTime(o.Since))) {
    io.Err << "Not a date: " << o.Since << " (give the UTC date and time as 2025-12-01 or 2025-12-01T08:00)\n";
    return kExitUsage;
  }
  std::filesystem::path base = Environment().LocalDataFolder();
  std::filesystem::path journal = base / kUserFolderName / kHistoryFileName;
  // With no data folder the journal path would be relative to the current directory, so it is not
  // read at all and the command fails below.
  std::optional<THistoryRead> read = base.empty() ? std::nullopt : TUpdateHistory::Read(journal);
  if (!read) {
    io.Err << "Cannot read the update history \"" << journal.string() << "\"\n";
    return kCliExitStartFailed;
  }
  std::vector<THistoryRecord> records = SelectHistory(std::move(read->Records), filter);
  if (o.Json) {
    nlohmann::ordered_json document = HistoryJson(journal, records, read->Problems);
    // Text in the journal need not be valid UTF-8. With the replace handler, dump puts in a
    // replacement character where it would otherwise throw.
    io.Out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return kExitOk;
  }
  io.Out << HistoryText(records);
  for (const std::string& problem : read->Problems) io.Err << journal.string() << ": " << problem << '\n';
  return kExitOk;
}

// The updater, for run and update. Update chooses its device first and
// hides the others from the updater.
int UpdaterCommand(const TCliOptions& o, TCliIo& io, const TTirloUsbFirmwareCollection& images,
                   sim::TScenarioRun* scenario) {
  TSessionOptions session;
  session.UpdateCommand = o.Command == TCommand::Update;
  session.AssumeYes = o.Yes;
  // The range of --timeout keeps this within 32 bits: the largest value, 4294967 seconds, gives
  // 4294967000 ms.
  session.TimeoutMs = o.TimeoutSeconds * 1000;
  std::set<std::string> hidden;
  if (session.UpdateCommand) {
    auto present = ListDevices(images, nullptr, Environment().OsRelease());
    bool chosen = !o.Serial.empty() || !o.Path.empty();
    // The updater is not left to choose among several devices. With one device or none it starts
    // without a choice and nothing is hidden.
    if (!chosen && present.size() > 1) {
      io.Err << "Several devices are present; choose one with --serial or --path:\n" << DevicesText(present);
      return kExitNoDevice;
    }
    for (const TListedDevice& d : present) {
      // Holds only paths present now, so a device that comes back later under a new path is not in
      // the set.
      if (chosen && !Matches(d, o)) hidden.insert(d.Path);
      if (chosen && Matches(d, o) && d.Opened) session.Serial = ChosenSerial(d, o);
    }
    // No opened device matched the number. It is still handed to the session when it is a valid
    // serial number; other text ends the command here.
    if (!o.Serial.empty() && !session.Serial) {
      TSerialNum serial;
      if (!serial.FromStr(o.Serial)) {
        io.Err << "Not a serial number: " << o.Serial << '\n';
        return kExitUsage;
      }
      session.Serial = serial;
    }
  }
  // The filter is built on the current device system before the scope puts the filter in its
  // place. Both are declared before the updater, so they outlive it.
  TFilteredDeviceSystem filter(Devices(), hidden);
  TPlatformScope scope(&filter);
  std::optional<std::string> key;
  // An empty option becomes no key at all, not an empty key.
  if (!o.Key.empty()) key = o.Key;
  TTerminalView view({io.In, io.Out, io.Err, io.InIsTerminal, io.ErrIsTerminal, io.HideInput}, key);
  TAppSettings settings = o.Settings.Settings();
  settings.Program = "terminal";
  TUpdaterSession updater(view, session, settings, scenario);
  int code = updater.Run();
  if (code == kCliExitStartFailed) io.Err << "The updater cannot start.\n";
  return code;
}

int UpdateAll(const TCliOptions& o, TCliIo& io, const TTirloUsbFirmwareCollection& images,
              sim::TScenarioRun* scenario) {
  TUpdateAllOptions all;
  all.DryRun = o.DryRun;
  all.Json = o.Json;
  if (!o.Key.empty()) all.Key = o.Key;
  all.TimeoutMs = o.TimeoutSeconds * 1000;
  all.Settings = o.Settings.Settings();
  all.Settings.Program = "terminal";
  return UpdateAllCommand(all, io, images, scenario);
}

int RunCommand(const TCliOptions& o, TCliIo& io, sim::TScenarioRun* scenario) {
  // History and refresh return before the images are loaded and before a scenario is started, as
  // they use neither.
  if (o.Command == TCommand::History) return HistoryCommand(o, io);
  if (o.Command == TCommand::Refresh) return RefreshCommand(o.Settings.Settings(), io);
  TUpdaterImages images = LoadCliImages(o.Settings.Settings(), io);
  // Started only now, after the images are loaded and just before the command that works with its
  // devices.
  if (scenario) scenario->Start();
  switch (o.Command) {
    case TCommand::Images:
      if (o.Json) io.Out << ImagesJson(images).dump(2) << '\n';
      else io.Out << ImagesText(images);
      return kExitOk;
    case TCommand::List: return ListCommand(o, io, images, scenario != nullptr);
    case TCommand::Sensors: return SensorsCommand(o, io);
    case TCommand::Update:
      if (o.All) return UpdateAll(o, io, images.Images, scenario);
      return UpdaterCommand(o, io, images.Images, scenario);
    case TCommand::Run: return UpdaterCommand(o, io, images.Images, scenario);
    // Both were handled at the top; they are listed so that the switch names each command.
    case TCommand::History:
    case TCommand::Refresh: break;
  }
  return kExitUsage;
}

int WriteReport(const TCliOptions& o, TCliIo& io, const sim::TScenarioRun& run) {
  // The images only serve to name what a flash holds, so a collection that cannot be loaded does
  // not stop the report from being written.
  TTirloUsbFirmwareCollection images;
  try {
    images.LoadFromResource(Resource("FWCOLLECTION"));
  } catch (const std::exception&) {
  }
  if (sim::WriteSimReport(sim::SimReport(run, &images), o.SimReport)) return kExitOk;
  io.Err << "Cannot write the simulation report \"" << o.SimReport << "\"\n";
  return kCliExitScenario;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, TCliIo io) {
  TCliOptions o;
  // A value means that the program ends here: 0 after help or version, otherwise the usage error
  // already reported.
  if (auto code = ParseOptions(args, o, io)) return *code;
  // Listing the embedded images or the history needs no devices.
  if (o.Simulate.empty() && (o.Command == TCommand::Images || o.Command == TCommand::History))
    return RunCommand(o, io, nullptr);
  std::string error;
  // A simulated run does not load the settings file, so an error in that file cannot stop it.
  if (o.Simulate.empty() && !o.Settings.Load(error)) {
    io.Err << error << '\n';
    return kExitUsage;
  }
  std::unique_ptr<TProgramPlatform> platform;
  try {
    platform = std::make_unique<TProgramPlatform>(o.Simulate, o.Settings.Settings());
  } catch (const std::exception& e) {
    io.Err << "Scenario error: " << e.what() << '\n';
    return kCliExitScenario;
  }
  // Has to come before RunCommand, which takes its settings from o.Settings.
  if (platform->Scenario()) o.Settings.TrustScenarioKeys(*platform->Scenario());
  int code = RunCommand(o, io, platform->Scenario());
  // ParseOptions refuses --sim-report without --simulate, so this point is reached with a
  // scenario.
  if (!o.SimReport.empty()) {
    int reported = WriteReport(o, io, *platform->Scenario());
    // The report is written even when the command failed, and its own error replaces only a
    // success. A failed update (1) with an unwritable report still ends with 1, while a successful
    // one ends with kCliExitScenario.
    if (reported != kExitOk && code == kExitOk) code = reported;
  }
  return code;
}

}  // namespace tirlo
