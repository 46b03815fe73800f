// The whole updater on the zero-latency simulator: time from start to
// "Plug in device to update" (loading and checking the embedded set), and
// the time per flash block of a whole USB update through the updater, the
// device classes, the USB layer and the simulator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/main_form.h"
#include "firmware/gost_key_material.h"
#include "platform/message_loop.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/sim_environment.h"

namespace tirlo {
namespace {

using Clock = std::chrono::steady_clock;

// A path that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A view that only notes the moments the block loop starts and ends.
class TTimingView : public TUpdaterView {
 public:
  // Lines are matched by their whole text, so these strings must stay equal to what the updater
  // logs. If the last one differs, Done stays false and the benchmark reports an error after the
  // wait.
  void AddLogLine(std::string_view line) override {
    if (line == "Writing firmware...") BlocksStart = Clock::now();
    if (line == "Flash successfully written.") BlocksEnd = Clock::now();
    if (line == "SUCCESS! Firmware updated.") Done = true;
  }
  void ClearLog() override {}
  void Repaint() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetUpdateCaption(std::string_view) override {}
  // Follows the latest call, so it can return to false once the update is disabled again.
  void SetUpdateEnabled(bool enabled) override { Offered = enabled; }
  void SetWindowEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void ShowError(std::string_view) override {}
  std::optional<std::string> AskSecret(std::string_view, std::string_view) override { return std::nullopt; }

  Clock::time_point BlocksStart, BlocksEnd;
  bool Offered = false;
  bool Done = false;
};

// The flag is a plain bool reread on each pass, so it must be changed on this thread, by handlers
// run while messages are processed. After 30 seconds it returns without a signal; the caller has
// to test the flag itself.
void PumpUntil(const bool& flag) {
  auto end = Clock::now() + std::chrono::seconds(30);
  while (!flag && Clock::now() < end) {
    Messages().ProcessMessages();
    Messages().WaitMessage(1);
  }
}

std::filesystem::path BenchFolder() {
  auto folder = std::filesystem::temp_directory_path() / "tirlo_updater_bench";
  std::filesystem::create_directories(folder);
  return folder;
}

// Member order matters: Folder must exist before Environment takes it, and Scope comes last
// because it holds pointers to the two members above it. Destruction runs in reverse, so Scope
// goes first.
struct TBenchMachine {
  std::filesystem::path Folder = BenchFolder();
  sim::TMachine Machine;
  sim::TSimEnvironment Environment{Folder};
  TPlatformScope Scope{&Machine, &Environment};
};

void BM_StartToPlugInLine(benchmark::State& state) {
  // Built outside the loop, so only the view and the form count towards the measured time.
  TBenchMachine bench;
  for (auto _ : state) {
    TTimingView view;
    TForm1 form(view);
    if (!form.FormCreate() || form.Firmwares().Count() != 27) state.SkipWithError("start-up failed");
  }
}
BENCHMARK(BM_StartToPlugInLine)->Unit(benchmark::kMillisecond);

// The benchmark's own time covers a whole pass, with start-up and plugging in; only the
// us_per_block counter is limited to the block loop.
void BM_UsbUpdatePerBlock(benchmark::State& state) {
  auto binding = static_cast<sim::TBinding>(state.range(0));
  sim::TDeviceState device = sim::SensorState(3, 0x0009);
  device.FactoryKey = GOSTKeyFromBytes(ReadFile(TIRLO_FACTORY_KEY_FILE));
  device.FactoryTable = GOSTTableFromBytes(ReadFile(TIRLO_FACTORY_TABLE_FILE));
  device.Calibration.fill(0x42);
  double blockSeconds = 0;
  for (auto _ : state) {
    // Each pass gets a new machine, view and form, so Offered and Done start out false.
    TBenchMachine bench;
    TTimingView view;
    TForm1 form(view);
    form.FormCreate();
    sim::TPlugOptions options;
    options.Binding = binding;
    auto dev = bench.Machine.Plug(sim::CreateDeviceModel(device), options);
    PumpUntil(view.Offered);
    form.ClickUpdate();
    PumpUntil(view.Done);
    if (!view.Done) state.SkipWithError("the update did not finish");
    blockSeconds += std::chrono::duration<double>(view.BlocksEnd - view.BlocksStart).count();
    form.FormClose();
  }
  // Each pass counts as 3568 blocks. With 3 passes that is 10704 blocks, so a summed 1.0704 s
  // gives 100 us per block.
  state.counters["us_per_block"] = blockSeconds * 1e6 / (3568.0 * static_cast<double>(state.iterations()));
}
// The binding travels as an int argument and is cast back through state.range(0).
BENCHMARK(BM_UsbUpdatePerBlock)
    ->Arg(static_cast<int>(sim::TBinding::VendorDriver))
    ->Arg(static_cast<int>(sim::TBinding::WinUsb))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace tirlo
