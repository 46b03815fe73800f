// The updater window on the simulator, under the system's message loop:
// the layout, an update by click and by message 0x0401 with its progress,
// a network target's update that keeps answering the system,
// the key box, the data-folder box, closing the window and the "Simulated
// devices" window.
#include <gtest/gtest.h>

#include "ui/win32/windows_api.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/main_form.h"
#include "firmware/firmware_records.h"
#include "ui/support/network_flash_watch.h"
#include "ui/support/test_scenarios.h"
#include "ui/win32/dpi.h"
#include "ui/win32/key_box.h"
#include "ui/win32/sim_devices_window.h"
#include "ui/win32/win32_program.h"
#include "ui/win32/support/win32_test_support.h"

namespace tirlo {
namespace {

using test::TModalAnswers;
using test::TWindowRun;

const std::string kSuccess = "SUCCESS! Firmware updated.";
const std::string kOffer = "Newer firmware found. To update click \"Update\" button";
const std::string kSwitching = "Entering programming mode...";

// A target controller, up to date, with a plastic frame on old firmware.
const std::string kFrameScenario = R"({"name": "frame", "devices": [{"id": "controller",
  "kind": "target_controller", "transport": "driver", "hardware_version": 2, "firmware_version": "0x0008",
  "serial": "67-84-3-3-49-50-51-52",
  "frame": {"product_id": "0x000B", "firmware_version": "0x0003", "serial": "84-70-12-2-49-50-51-52"}}]})";

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Records the highest position the progress bar was given, however fast
// the positions come.
class TProgressPeak {
 public:
  explicit TProgressPeak(HWND bar) : fBar(bar) {
    fCurrent = this;
    fOld = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TProgressPeak::Proc)));
  }
  ~TProgressPeak() {
    SetWindowLongPtrW(fBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(fOld));
    fCurrent = nullptr;
  }
  int Peak() const { return fPeak; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == PBM_SETPOS) fCurrent->fPeak = std::max(fCurrent->fPeak, static_cast<int>(wParam));
    return CallWindowProcW(fCurrent->fOld, window, msg, wParam, lParam);
  }
  static inline TProgressPeak* fCurrent = nullptr;
  HWND fBar;
  WNDPROC fOld = nullptr;
  int fPeak = 0;
};

// Another thread asks the window over and over with a sent message, as the
// system does, and asks the system whether it takes the window for hung.
// While Measuring holds it keeps the longest time the window went without
// answering; it counts the answers given while `flashing` holds.
class TAnswerProbe {
 public:
  TAnswerProbe(HWND window, const std::atomic<bool>& flashing)
      : Flashing(flashing), fWindow(window), fThread([this] { Ask(); }) {}
  ~TAnswerProbe() {
    fStop = true;
    fThread.join();
  }

  std::atomic<bool> Measuring{false};
  const std::atomic<bool>& Flashing;
  std::atomic<bool> Hung{false};
  std::atomic<int> Answers{0}, AnswersWhileFlashing{0};
  std::atomic<int64_t> LongestMs{0};

 private:
  void Ask() {
    auto since = std::chrono::steady_clock::now();  // the oldest question not answered
    while (!fStop) {
      if (Measuring && IsHungAppWindow(fWindow)) Hung = true;
      DWORD_PTR result = 0;
      if (!SendMessageTimeoutW(fWindow, WM_NULL, 0, 0, SMTO_NORMAL, 100, &result)) continue;
      auto now = std::chrono::steady_clock::now();
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
      if (Measuring) LongestMs = std::max<int64_t>(LongestMs, waited);
      ++Answers;
      if (Flashing) ++AnswersWhileFlashing;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing only
      since = std::chrono::steady_clock::now();
    }
  }

  HWND fWindow;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

TEST(UpdaterWindow, StartsWithOneLineDisabledButtonAndTheDesignLayout) {
  TWindowRun run(test::kEmptyScenario);
  ASSERT_TRUE(run.App->Start());
  TUpdaterWindow& w = run.Window();
  EXPECT_EQ(run.Lines(), std::vector<std::string>{"Plug in device to update"});
  EXPECT_EQ(SendMessageW(w.ListBox1(), LB_GETCURSEL, 0, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(w.BtnUpdate()));
  EXPECT_EQ(test::Text(w.BtnUpdate()), "Update");
  EXPECT_EQ(test::Text(w.Handle()), "TIRLO firmware updater 2.0");
  EXPECT_TRUE(IsWindowVisible(w.Handle()));

  // The design's sizes (at 96 dots per inch; scaled at others): 16-pixel
  // borders and gaps.
  int dpi = WindowDpi(w.Handle());
  auto s = [dpi](int size) { return Scale(size, dpi); };
  int barTop = s(16) + s(320) + s(16), buttonTop = barTop + s(17) + s(16);
  EXPECT_TRUE(SameRect(test::ChildRect(w.ListBox1()), RECT{s(16), s(16), s(16) + s(640), s(16) + s(320)}));
  EXPECT_TRUE(SameRect(test::ChildRect(w.ProgressBar1()), RECT{s(16), barTop, s(16) + s(640), barTop + s(17)}));
  EXPECT_TRUE(SameRect(test::ChildRect(w.BtnUpdate()), RECT{s(16), buttonTop, s(16) + s(121), buttonTop + s(25)}));
  RECT client{};
  GetClientRect(w.Handle(), &client);
  EXPECT_EQ(client.right, s(16) + s(640) + s(16));
  EXPECT_EQ(client.bottom, buttonTop + s(25) + s(16));

  // A fixed border with the system menu only, centred on the screen.
  auto style = static_cast<DWORD>(GetWindowLongPtrW(w.Handle(), GWL_STYLE));
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
  EXPECT_TRUE(GetWindowLongPtrW(w.ListBox1(), GWL_STYLE) & LBS_NOINTEGRALHEIGHT);
  RECT frame{}, area{};
  GetWindowRect(w.Handle(), &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  EXPECT_NEAR((frame.left + frame.right) / 2, (area.left + area.right) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, (area.top + area.bottom) / 2, 1);
}

// The offer, then a click: the update runs through, and the bar to the end
// of the flash.
TEST(UpdaterWindow, ClickRunsTheUpdateWithProgressToSuccess) {
  TWindowRun run(test::SensorScenario());
  ASSERT_TRUE(run.App->Start());
  TUpdaterWindow& w = run.Window();
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(w.BtnUpdate()) != FALSE; }));
  EXPECT_TRUE(run.Logged(kOffer));
  // The log selects its newest line.
  EXPECT_EQ(SendMessageW(w.ListBox1(), LB_GETCURSEL, 0, 0), SendMessageW(w.ListBox1(), LB_GETCOUNT, 0, 0) - 1);
  TProgressPeak peak(w.ProgressBar1());
  test::Click(w.BtnUpdate());
  ASSERT_TRUE(test::WaitUntil([&] { return run.Logged(kSuccess); }, 60000));
  EXPECT_EQ(SendMessageW(w.ProgressBar1(), PBM_GETRANGE, FALSE, 0), static_cast<LRESULT>(kMainMemorySize));
  EXPECT_EQ(peak.Peak(), static_cast<int>(kMainMemorySize));
  EXPECT_FALSE(IsWindowEnabled(w.BtnUpdate()));
}

// A frame is flashed with the window disabled under the hourglass; when
// its controller goes in the middle, both end with the flash (and the
// controller's removal clears the log).
TEST(UpdaterWindow, FrameFlashDisablesTheWindowUnderTheHourglass) {
  TWindowRun run(kFrameScenario);
  ASSERT_TRUE(run.App->Start());
  TUpdaterWindow& w = run.Window();
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(w.BtnUpdate()) != FALSE; }));
  bool writing = false, disabledWhileWriting = false, busyWhileWriting = false;
  auto logged = w.OnLogLine;
  w.OnLogLine = [&](std::string_view line) {
    if (logged) logged(line);
    if (line != "Writing firmware...") return;
    writing = true;
    disabledWhileWriting = !IsWindowEnabled(w.Handle());
    busyWhileWriting = w.Busy();
    run.Scenario->Position("controller")->Unplug();
  };
  test::Click(w.BtnUpdate());
  ASSERT_TRUE(test::WaitUntil([&] { return writing && run.Lines().empty(); }));
  EXPECT_TRUE(disabledWhileWriting);
  EXPECT_TRUE(busyWhileWriting);
  EXPECT_TRUE(IsWindowEnabled(w.Handle()));
  EXPECT_FALSE(w.Busy());
  EXPECT_FALSE(IsWindowEnabled(w.BtnUpdate()));
}

// While a network target's blocks are written the updater handles none of
// its messages: a trigger plugged in as the blocks are announced and
// unplugged among them is handled after the loop. The window answers all
// along and is never taken for hung; the longest time it went without
// answering is printed.
TEST(UpdaterWindow, NetworkTargetFlashAnswersTheSystemWhileDeviceChangesWait) {
  TWindowRun run(test::kNetworkTargetScenario);
  ASSERT_TRUE(run.App->Start());
  TUpdaterWindow& w = run.Window();
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(w.BtnUpdate()) != FALSE; }));
  bool busyAndEnabled = true;
  test::TNetworkFlashWatch watch(w, *run.Scenario,
                                 [&] { busyAndEnabled = w.Busy() && IsWindowEnabled(w.Handle()); });
  TAnswerProbe probe(w.Handle(), watch.Flashing);

  probe.Measuring = true;
  test::Click(w.BtnUpdate());
  ASSERT_TRUE(test::WaitUntil([&] { return watch.Succeeded; }, 120000));
  ASSERT_TRUE(test::WaitUntil([&] { return watch.Changes == 2; }));
  // A question that waited through the loop is answered now.
  int answered = probe.Answers;
  ASSERT_TRUE(test::WaitUntil([&] { return probe.Answers > answered; }));
  probe.Measuring = false;
  std::printf("longest time without an answer during the network target's update: %lld ms\n",
              static_cast<long long>(probe.LongestMs));

  EXPECT_EQ(watch.ChangesWhileFlashing, 0);
  EXPECT_GT(probe.AnswersWhileFlashing, 0);
  EXPECT_FALSE(probe.Hung);
  EXPECT_TRUE(busyAndEnabled);
}

// Repeated requests do not stack the hourglass: one "not busy" ends it.
TEST(UpdaterWindow, BusyCursorAndDisabledWindow) {
  TUpdaterWindow w;
  w.SetBusyCursor(true);
  w.SetBusyCursor(true);
  EXPECT_EQ(SendMessageW(w.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w.ListBox1()), HTCLIENT), TRUE);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
  w.SetBusyCursor(false);
  EXPECT_FALSE(w.Busy());
  EXPECT_EQ(SendMessageW(w.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w.Handle()), HTCLIENT), FALSE);
  w.SetWindowEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(w.Handle()));
  w.SetWindowEnabled(true);
  EXPECT_TRUE(IsWindowEnabled(w.Handle()));
}

// Tab moves the focus from the log to the button and back, passing over
// the button while it is disabled.
TEST(UpdaterWindow, TabMovesTheFocusBetweenTheControls) {
  TUpdaterWindow w;
  w.ShowCentered();
  SetForegroundWindow(w.Handle());
  test::Pump(50);
  EXPECT_EQ(GetFocus(), w.ListBox1());
  auto tab = [&](HWND from) {
    PostMessageW(from, WM_KEYDOWN, VK_TAB, 0);
    test::Pump(50);
  };
  w.SetUpdateEnabled(true);
  tab(w.ListBox1());
  EXPECT_EQ(GetFocus(), w.BtnUpdate());
  tab(w.BtnUpdate());
  EXPECT_EQ(GetFocus(), w.ListBox1());
  w.SetUpdateEnabled(false);
  tab(w.ListBox1());
  EXPECT_EQ(GetFocus(), w.ListBox1());
}

// The message runs the action the button was last given, whatever the
// button's state; it comes from another thread.
TEST(UpdaterWindow, StartUpdateMessageRunsTheActionWhileTheButtonIsDisabled) {
  TWindowRun run(test::SensorScenario());
  ASSERT_TRUE(run.App->Start());
  TUpdaterWindow& w = run.Window();
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(w.BtnUpdate()) != FALSE; }));
  w.SetUpdateEnabled(false);
  test::Click(w.BtnUpdate());
  test::Pump(50);
  EXPECT_FALSE(run.Logged(kSwitching));
  HWND window = w.Handle();
  std::thread sender([window] { PostMessageW(window, 0x0401, 0, 0); });
  sender.join();
  EXPECT_TRUE(test::WaitUntil([&] { return run.Logged(kSwitching); }));
}

TEST(UpdaterWindow, LockedSensorAsksForTheKeyInAMaskedBox) {
  TWindowRun run(test::kLockedScenario);
  ASSERT_TRUE(run.App->Start());
  TUpdaterWindow& w = run.Window();
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(w.BtnUpdate()) != FALSE; }));
  TModalAnswers answers;
  std::string title, prompt;
  bool masked = false;
  answers.Then([&](HWND box) {
    title = test::Text(box);
    prompt = test::Text(GetDlgItem(box, kKeyBoxPromptId));
    HWND edit = GetDlgItem(box, kKeyBoxEditId);
    masked = (GetWindowLongPtrW(edit, GWL_STYLE) & ES_PASSWORD) && SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0);
    SetWindowTextW(edit, L"1-2-3");
    test::Press(box, IDOK);
  });
  std::string error;
  bool icon = false;
  answers.Then([&](HWND box) {
    error = test::BoxText(box);
    icon = test::BoxHasIcon(box);
    test::Press(box, IDOK);
  });
  test::Click(w.BtnUpdate());
  ASSERT_TRUE(test::WaitUntil([&] { return answers.Done(); }));
  EXPECT_EQ(title, "Device is locked");
  EXPECT_EQ(prompt, "Please enter device key to unlock:");
  EXPECT_TRUE(masked);
  EXPECT_EQ(error, "Invalid device key or error unlocking device");
  EXPECT_TRUE(icon);
  // The offer stays; the right key unlocks and the update starts.
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(w.BtnUpdate()) != FALSE; }));
  EXPECT_FALSE(run.Logged(kSwitching));
  answers.Then([](HWND box) {
    SetWindowTextW(GetDlgItem(box, kKeyBoxEditId), L"17-34-51-68-85-102-119-136");
    test::Press(box, IDOK);
  });
  test::Click(w.BtnUpdate());
  EXPECT_TRUE(test::WaitUntil([&] { return run.Logged(kSwitching); }));
  EXPECT_EQ(answers.Seen(), 3);
}

// Cancel gives nothing; OK gives the text in UTF-8.
TEST(UpdaterWindow, KeyBoxCancelGivesNothing) {
  TModalAnswers answers;
  answers.Then([](HWND box) {
    SetWindowTextW(GetDlgItem(box, kKeyBoxEditId), L"secret");
    test::Press(box, IDCANCEL);
  });
  EXPECT_EQ(AskSecretBox(nullptr, "Device is locked", "Key:"), std::nullopt);
  answers.Then([](HWND box) {
    SetWindowTextW(GetDlgItem(box, kKeyBoxEditId), L"k\u00e9y");
    test::Press(box, IDOK);
  });
  EXPECT_EQ(AskSecretBox(nullptr, "Device is locked", "Key:"), std::optional<std::string>("k\xc3\xa9y"));
}

std::filesystem::path TempFile(const char* name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  auto path = std::filesystem::path(folder) / name;
  std::ofstream(path) << "x";
  return path;
}

// Forward slashes, so that the path goes into a scenario's JSON as it is.
std::string JsonPath(const std::filesystem::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A data folder that cannot be made: the box with the path, then the
// program ends without handling the plugged device.
TEST(UpdaterWindow, UnusableDataFolderShowsTheBoxAndEnds) {
  std::string folder = JsonPath(TempFile("tirlo_win32_blocker"));
  TWindowRun run(test::DataFolderScenario(folder));
  TModalAnswers answers;
  std::string text;
  bool icon = false;
  answers.Then([&](HWND box) {
    text = test::BoxText(box);
    icon = test::BoxHasIcon(box);
    test::Press(box, IDOK);
  });
  EXPECT_FALSE(run.App->Start());
  EXPECT_EQ(text.rfind("Cannot access user folder \"" + folder, 0), 0u) << text;
  EXPECT_NE(text.find("TirloFwUpd\""), std::string::npos) << text;
  EXPECT_TRUE(icon);
  EXPECT_FALSE(IsWindowVisible(run.Window().Handle()));
  EXPECT_EQ(run.App->Form(), nullptr);
  test::Pump(200);
  EXPECT_TRUE(run.Lines().empty());
}

// The program itself ends with its start-up failure status.
TEST(UpdaterWindow, UnusableDataFolderEndsTheProgram) {
  std::string folder = JsonPath(TempFile("tirlo_win32_blocker"));
  auto scenario = TempFile("tirlo_win32_scenario.json");
  std::ofstream(scenario) << test::DataFolderScenario(folder);
  TModalAnswers answers;
  answers.Then([](HWND box) { test::Press(box, IDOK); });
  std::string name = "tirlo-fwupd", option = "--simulate", file = scenario.string();
  std::vector<char*> argv = {name.data(), option.data(), file.data(), nullptr};
  EXPECT_EQ(RunWin32Program(3, argv.data()), 1);
  EXPECT_EQ(answers.Seen(), 1);
}

// Closing the window ends the loop and closes the held devices.
TEST(UpdaterWindow, ClosingTheWindowEndsTheRun) {
  TWindowRun run(test::SensorScenario());
  ASSERT_TRUE(run.App->Start());
  ASSERT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(run.Window().BtnUpdate()) != FALSE; }));
  PostMessageW(run.Window().Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(run.App->Run(), 0);
  EXPECT_EQ(run.App->Form(), nullptr);
}

// --yes and --auto-quit: the offer is taken at once, and the scenario's
// quit ends the run with its code.
TEST(UpdaterWindow, AcceptedOfferRunsToTheScenariosQuit) {
  std::string scenario = test::WithActions(
      test::SensorScenario(), R"([{"after_line": "Entering programming mode...", "do": "quit", "exit_code": 7},
      {"at_ms": 20000, "do": "quit", "exit_code": 10}])");
  TWindowRun run(scenario, {.AcceptOffer = true, .FollowQuit = true, .ShowSimDevices = false});
  ASSERT_TRUE(run.App->Start());
  EXPECT_EQ(run.Window().SimDevices(), nullptr);
  EXPECT_EQ(run.App->Run(), 7);
}

TEST(UpdaterWindow, SimulatedDevicesPlugAndUnplug) {
  TWindowRun run(test::SensorScenario(test::kPlugLater));
  ASSERT_TRUE(run.App->Start());
  TSimDevicesWindow* devices = run.Window().SimDevices();
  ASSERT_NE(devices, nullptr);
  EXPECT_TRUE(IsWindowVisible(devices->Handle()));
  EXPECT_EQ(test::Text(devices->Handle()), "Simulated devices");
  EXPECT_EQ(devices->StateText(0), "unplugged");
  EXPECT_EQ(devices->FrameButton(0), nullptr);
  test::Click(devices->Button(0));
  ASSERT_TRUE(test::WaitUntil([&] { return run.Logged(kOffer); }));
  EXPECT_EQ(devices->StateText(0), "plugged in");
  EXPECT_EQ(test::Text(devices->Button(0)), "Unplug");
  test::Click(devices->Button(0));
  ASSERT_TRUE(test::WaitUntil([&] { return run.Lines().empty(); }));
  EXPECT_FALSE(IsWindowEnabled(run.Window().BtnUpdate()));
  test::Click(devices->Button(0));
  EXPECT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(run.Window().BtnUpdate()) != FALSE; }));
}

}  // namespace
}  // namespace tirlo
