// `update --all` on the simulator with 1 ms per control request: four
// sensors and two network controllers (each out of date, with one
// out-of-date target), carriers side by side. The wall time of the whole
// range against the longest single carrier updated alone; the counter
// "ratio" is the first over the second (one after another it would be
// about the sum of the six).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ui/cli/cli_program.h"

namespace tirlo {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

json Sensor(int n) {
  return {{"id", "sensor" + std::to_string(n)}, {"kind", "sensor"}, {"transport", "winusb"},
          {"hardware_version", 3},               {"firmware_version", 9},
          {"serial", "33-67-33-4-49-50-51-" + std::to_string(60 + n)},
          {"calibration", "0020000000200000002000000020000064000000"}, {"latency_ms", 1}};
}

json Network(int n) {
  json target = {{"index", 1}, {"product_id", 12}, {"hardware_version", 5}, {"firmware_version", "0x000C"},
                 {"serial", "78-84-13-6-49-50-51-" + std::to_string(70 + n)}};
  return {{"id", "network" + std::to_string(n)}, {"kind", "network_controller"}, {"transport", "winusb"},
          {"product_id", "0x000E"},               {"hardware_version", 3},        {"firmware_version", "0x0005"},
          {"serial", "78-67-15-4-49-50-51-" + std::to_string(50 + n)}, {"targets", json::array({target})},
          {"latency_ms", 1}};
}

std::vector<json> Range() { return {Sensor(1), Sensor(2), Sensor(3), Sensor(4), Network(1), Network(2)}; }

// Seconds `update --all` takes on a scenario of `devices`; negative when it
// does not end with everything updated.
double UpdateAllSeconds(const std::vector<json>& devices) {
  auto file = std::filesystem::temp_directory_path() / "tirlo_update_all_bench.json";
  json scenario = {{"devices", devices}, {"actions", json::array({{{"at_ms", 300000}, {"do", "quit"}}})}};
  std::ofstream(file) << scenario.dump();
  std::istringstream in;
  std::ostringstream out, err;
  auto start = Clock::now();
  int code = RunCli({"update", "--all", "--simulate", file.string()}, {in, out, err, false, false, false});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove(file);
  return code == 0 ? seconds : -1;
}

void BM_UpdateAllAgainstLongestSingle(benchmark::State& state) {
  double longest = 0;
  for (const json& device : Range()) longest = std::max(longest, UpdateAllSeconds({device}));
  double total = 0;
  for (auto _ : state) {
    double seconds = UpdateAllSeconds(Range());
    if (seconds < 0 || longest <= 0) {
      state.SkipWithError("update --all did not update everything");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  double mean = total / static_cast<double>(state.iterations());
  state.counters["longest_single_s"] = longest;
  state.counters["ratio"] = mean / longest;
}
BENCHMARK(BM_UpdateAllAgainstLongestSingle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tirlo
