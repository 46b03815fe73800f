#pragma once
// Runs tirlo-fwupd-cli in-process with captured streams, and writes
// scenario files for a test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/simulated_time.h"
#include "ui/cli/cli_program.h"

namespace tirlo::test {

struct TCliResult {
  int Code = -1;
  std::string Out;
  std::string Err;

  bool Logged(std::string_view line) const {
    std::istringstream lines(Out);
    for (std::string l; std::getline(lines, l);)
      if (l == line) return true;
    return false;
  }
};

// Off Windows the run keeps simulated time (Windows' own message loop, which
// the program uses there, waits on the system's clock).
inline TCliResult RunCliWith(const std::vector<std::string>& args, const std::string& input = {},
                             bool terminal = false) {
#ifndef _WIN32
  TSimulatedTime time;
#endif
  std::istringstream in(input);
  std::ostringstream out, err;
  TCliResult r;
  r.Code = RunCli(args, {in, out, err, terminal, false, false});
  r.Out = out.str();
  r.Err = err.str();
  return r;
}

inline std::string ExampleScenario(std::string_view name) {
  return std::string(TIRLO_SOURCE_DIR) + "/data/scenarios/" + std::string(name);
}

// A folder of its own for one test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fFolder = std::filesystem::temp_directory_path() /
              (std::string("tirlo-cli-test-") + info->test_suite_name() + "-" + info->name() + "-" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(fFolder);
    std::filesystem::create_directories(fFolder);
  }
  ~CliTest() override { std::filesystem::remove_all(fFolder); }

  std::string WriteScenario(const nlohmann::json& scenario, std::string_view name = "scenario.json") {
    auto path = fFolder / name;
    std::ofstream(path) << scenario.dump(2);
    return path.string();
  }
  std::string ReportPath() const { return (fFolder / "report.json").string(); }
  nlohmann::json Report() const {
    std::ifstream in(ReportPath());
    return nlohmann::json::parse(in);
  }
  // The report's device with the id.
  nlohmann::json ReportDevice(std::string_view id) const {
    nlohmann::json report = Report();
    for (const auto& d : report["devices"])
      if (d["id"] == id) return d;
    return nullptr;
  }

  std::filesystem::path fFolder;
};

// A scenario with one device, which quits at 60 s if the program has not
// ended by then: a net for a program that hangs, far beyond what a run takes
// on a loaded machine under Wine, where runs keep real time.
inline nlohmann::json OneDevice(nlohmann::json device, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json s = {{"devices", nlohmann::json::array({device})},
                      {"actions", nlohmann::json::array({{{"at_ms", 60000}, {"do", "quit"}, {"exit_code", 10}}})}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

}  // namespace tirlo::test
