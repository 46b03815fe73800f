// The window program on the simulator with a window that only records: what
// it shows, the offer taken at once, the scenario's quit followed or not,
// a click and the window's closing; and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "firmware/gost_key_material.h"
#include "firmware/set_manifest.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/local_http_server.h"
#include "firmware/support/test_publisher.h"
#include "platform/embedded_resource.h"
#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/exit_codes.h"
#include "ui/common/window_command_line.h"
#include "ui/common/window_program.h"
#include "ui/support/test_scenarios.h"

namespace tirlo {
namespace {

const std::string kSuccess = "SUCCESS! Firmware updated.";
const std::string kOffer = "Newer firmware found. To update click \"Update\" button";
const std::string kSwitching = "Entering programming mode...";

std::span<const uint8_t> Resource(std::string_view name) {
  auto bytes = FindEmbeddedResource(name);
  return bytes ? *bytes : std::span<const uint8_t>();
}

sim::TFactoryKeys FactoryKeys() {
  return {GOSTKeyFromBytes(Resource("SIMFACTORYKEY")), GOSTTableFromBytes(Resource("SIMFACTORYTABLE"))};
}

class TRecordingWindow : public TProgramWindow {
 public:
  void AddLogLine(std::string_view line) override {
    Lines.emplace_back(line);
    LineShown(line);
    if (OnLine) OnLine(line);
  }
  void ClearLog() override {}
  void Repaint() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetUpdateCaption(std::string_view) override {}
  void SetUpdateEnabled(bool enabled) override { UpdateEnabled = enabled; }
  void SetWindowEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void ShowError(std::string_view text) override { Errors.emplace_back(text); }
  std::optional<std::string> AskSecret(std::string_view, std::string_view) override { return std::nullopt; }
  void ShowCentered() override { ++Shown; }
  void ShowSimDevices(sim::TScenarioRun&) override { ++SimDevicesShown; }

  bool Logged(const std::string& line) const { return std::find(Lines.begin(), Lines.end(), line) != Lines.end(); }

  std::vector<std::string> Lines, Errors;
  std::function<void(std::string_view)> OnLine;  // after the program has seen the line
  bool UpdateEnabled = false;
  int Shown = 0;
  int SimDevicesShown = 0;
};

// The program on a scenario, on the portable message loop; not started.
struct TProgramRun {
  explicit TProgramRun(const std::string& scenarioJson, TWindowProgramOptions options = {},
                       TAppSettings settings = {})
      : Scenario(sim::ParseScenario(scenarioJson, FactoryKeys())),
        Scope(&Scenario.Machine(), &Scenario.Environment()),
        App(std::make_unique<TWindowProgram>(Window, std::move(settings), &Scenario, options)) {}
  ~TProgramRun() {
    App.reset();
    fPosted.clear();
  }

  // From the loop, as the window system's messages come.
  void Post(std::function<void()> action) {
    fPosted.push_back(Messages().CreateWindow([action = std::move(action)](uint32_t, uintptr_t, intptr_t) -> intptr_t {
      action();
      return 0;
    }));
    fPosted.back()->Post(kWmUser, 0, 0);
  }

  sim::TScenarioRun Scenario;
  TPlatformScope Scope;
  TRecordingWindow Window;
  std::unique_ptr<TWindowProgram> App;

 private:
  std::vector<std::unique_ptr<TMessageWindow>> fPosted;
};

TEST(WindowProgram, ShowsTheWindowAndTheSimulatedDevicesWhenAsked) {
  for (bool show : {true, false}) {
    TProgramRun run(test::kEmptyScenario, {.AcceptOffer = false, .FollowQuit = false, .ShowSimDevices = show});
    ASSERT_TRUE(run.App->Start());
    EXPECT_EQ(run.Window.Shown, 1);
    EXPECT_EQ(run.Window.SimDevicesShown, show ? 1 : 0);
    EXPECT_NE(run.App->Form(), nullptr);
  }
}

// --yes takes the offer at once; the scenario's quit ends the run with its
// code only with --auto-quit, else the window stays until it is closed.
TEST(WindowProgram, AcceptedOfferRunsToTheQuitItFollows) {
  std::string scenario = test::WithActions(test::SensorScenario(), R"([{"after_line": ")" + kSwitching +
                                                                       R"(", "do": "quit", "exit_code": 7}])");
  for (bool follow : {true, false}) {
    TProgramRun run(scenario, {.AcceptOffer = true, .FollowQuit = follow, .ShowSimDevices = false});
    run.Window.OnLine = [&](std::string_view line) {
      if (line == kSuccess) run.Post([&] { run.Window.OnClose(); });
    };
    ASSERT_TRUE(run.App->Start());
    EXPECT_EQ(run.App->Run(), follow ? 7 : kExitOk);
    EXPECT_TRUE(run.Window.Logged(kSwitching));
    EXPECT_EQ(run.App->Form(), nullptr);
  }
}

// A click starts the offered update; closing the window ends the run and
// closes the held devices.
TEST(WindowProgram, ClickUpdatesAndClosingEnds) {
  TProgramRun run(test::SensorScenario());
  run.Window.OnLine = [&](std::string_view line) {
    if (line == kOffer) run.Post([&] { run.Window.OnUpdateClick(); });
    if (line == kSuccess) run.Post([&] { run.Window.OnClose(); });
  };
  ASSERT_TRUE(run.App->Start());
  EXPECT_EQ(run.App->Run(), kExitOk);
  EXPECT_TRUE(run.Window.Logged(kSwitching));
  EXPECT_EQ(run.App->Form(), nullptr);
}

// A data folder that cannot be made: the error, no window, no updater.
TEST(WindowProgram, UnusableDataFolderShowsTheErrorAndNoWindow) {
  std::filesystem::path blocker = std::filesystem::temp_directory_path() / "tirlo_window_program_blocker";
  std::ofstream(blocker) << "x";
  TProgramRun run(test::DataFolderScenario(blocker.generic_string()));
  EXPECT_FALSE(run.App->Start());
  ASSERT_EQ(run.Window.Errors.size(), 1u);
  EXPECT_EQ(run.Window.Errors[0].rfind("Cannot access user folder", 0), 0u) << run.Window.Errors[0];
  EXPECT_EQ(run.Window.Shown, 0);
  EXPECT_EQ(run.Window.SimDevicesShown, 0);
  EXPECT_EQ(run.App->Form(), nullptr);
}

struct TParsed {
  std::optional<int> Code;
  TWindowCommandLine Line;
  std::string Out, Err;
};

TParsed Parse(std::vector<std::string> args, bool offerTiming) {
  TParsed parsed;
  args.insert(args.begin(), "tirlo-fwupd");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  auto tell = [&](const std::string& text, bool error) { (error ? parsed.Err : parsed.Out) += text; };
  parsed.Code = parsed.Line.Parse(static_cast<int>(argv.size()), argv.data(), offerTiming, tell);
  return parsed;
}

TEST(WindowCommandLine, OptionsBecomeTheProgramsOptions) {
  TParsed p = Parse({"--simulate", "demo", "-y", "--auto-quit", "--no-sim-devices", "--timing"}, true);
  EXPECT_EQ(p.Code, std::nullopt) << p.Err;
  EXPECT_EQ(p.Line.Simulate, "demo");
  EXPECT_TRUE(p.Line.Options.AcceptOffer && p.Line.Options.FollowQuit && p.Line.Timing);
  EXPECT_FALSE(p.Line.Options.ShowSimDevices);

  TParsed plain = Parse({"--simulate", "demo"}, true);
  EXPECT_FALSE(plain.Line.Options.AcceptOffer || plain.Line.Options.FollowQuit || plain.Line.Timing);
  EXPECT_TRUE(plain.Line.Options.ShowSimDevices);
}

// The program ends at once: with 0 after --version, with the usage status
// for what it does not know (--timing where the toolkit does not measure).
TEST(WindowCommandLine, EndsTheProgramWithItsStatus) {
  struct TCase {
    std::vector<std::string> Args;
    bool OfferTiming;
    int Code;
    std::string Told;
  };
  const TCase cases[] = {
      {{"--version"}, true, kExitOk, "TIRLO firmware updater 2.0"},
      {{"--bogus"}, true, kExitUsage, "--bogus"},
      {{"--simulate", "demo", "--timing"}, false, kExitUsage, "--timing"},
  };
  for (const TCase& c : cases) {
    TParsed p = Parse(c.Args, c.OfferTiming);
    EXPECT_EQ(p.Code, c.Code) << c.Args[0];
    EXPECT_NE((p.Out + p.Err).find(c.Told), std::string::npos) << p.Out << p.Err;
  }
}

TEST(WindowCommandLine, UnreadableScenarioIsTold) {
  TParsed p = Parse({"--simulate", "/nonexistent/tirlo-scenario.json"}, false);
  ASSERT_EQ(p.Code, std::nullopt);
  std::string told;
  auto platform = p.Line.OpenPlatform(nullptr, [&](const std::string& text, bool error) {
    if (error) told += text;
  });
  EXPECT_EQ(platform, nullptr);
  EXPECT_EQ(told.rfind("Scenario error: ", 0), 0u) << told;
}

}  // namespace
}  // namespace tirlo

namespace tirlo {
namespace {

// The scenario's data folder, with the test key trusted.
std::string SourceScenario(const std::filesystem::path& folder, const test::TTestSigningKey& key) {
  return R"({"name": "t", "data_folder": ")" + folder.generic_string() + R"(", "trusted_keys": [")" +
         HexText(key.PublicKey()) + R"("], "devices": []})";
}

// With a source set and no check for a day, the window checks at start in
// the background: a newer set is used for the next offer, a failure is one
// log line; the window runs on meanwhile.
TEST(WindowProgram, ChecksTheFirmwareSourceInTheBackgroundAtStart) {
  test::TTestSigningKey key;
  TTirloUsbFirmwareCollection set;
  set.AddFirmware(test::MakeImage(0x20, 3, 0x0B, "MSP430F235", 9));
  test::TLocalHttpServer server(test::Publish(set, 3, key).Files("/fw/"));
  struct Case {
    const char* name;
    std::string source;
    TRefreshOutcome outcome;
    uint16_t sensorImage;
  } cases[] = {
      {"newer set", server.BaseAddress() + "fw/", TRefreshOutcome::Accepted, 0x0B},
      {"nothing there", server.BaseAddress() + "none/", TRefreshOutcome::Refused, 0x0A},
  };
  for (const Case& c : cases) {
    const auto folder = std::filesystem::temp_directory_path() / ("tirlo-window-source-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    TAppSettings settings;
    settings.FirmwareSource = c.source;
    TProgramRun run(SourceScenario(folder, key), {.ShowSimDevices = false}, settings);
    std::optional<TRefreshOutcome> outcome;
    uint16_t image = 0;
    run.App->OnSourceChecked = [&](const TRefreshResult& r) {
      outcome = r.Outcome;
      image = run.App->Form()->FindFirmware(0x20, 3)->VersionFW();
      run.Post([&] { run.Window.OnClose(); });
    };
    ASSERT_TRUE(run.App->Start());
    EXPECT_EQ(run.App->Run(), kExitOk);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(image, c.sensorImage) << c.name;
    const auto lines = std::count_if(run.Window.Lines.begin(), run.Window.Lines.end(),
                                     [](const std::string& l) { return l.starts_with("Firmware source: "); });
    EXPECT_EQ(lines, 1) << c.name;
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace tirlo
