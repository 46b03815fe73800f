#pragma once
// Scenarios of the window tests (kept out of the test sources, whose raw
// string literals the meta-object compiler cannot read).
#include <string>

namespace tirlo::test {

inline const std::string kEmptyScenario = R"({"name": "empty", "devices": []})";
inline const std::string kPlugLater = R"(, "plug": "later")";

// A sensor with old firmware (0x0009) and a calibration; `extra` adds keys.
inline std::string SensorScenario(const std::string& extra = "") {
  return R"({"name": "t", "os_release": "WIN7", "devices": [{"id": "sensor", "kind": "sensor",
    "transport": "driver", "hardware_version": 3, "firmware_version": "0x0009",
    "serial": "33-67-33-4-49-50-51-52", "calibration": "00100000F00F0000E80F0000081000007D000000")" +
         extra + "}]}";
}

// `scenario` with `actions` (a JSON list) added.
inline std::string WithActions(std::string scenario, const std::string& actions) {
  scenario.pop_back();  // its closing brace
  return scenario + R"(, "actions": )" + actions + "}";
}

// Restarts the updater after `line`; quits after the update's success (or
// with status 10 after 20 s).
inline std::string RestartAfter(const std::string& line) {
  return R"([{"after_line": ")" + line + R"(", "do": "restart"},
    {"after_line": "SUCCESS! Firmware updated.", "do": "quit"}, {"at_ms": 20000, "do": "quit", "exit_code": 10}])";
}

// A network controller that takes 1 ms per control request, with one
// target on old firmware: the target's update writes 7,136 blocks of two
// requests each, which takes seconds. An up-to-date trigger is plugged in
// by the test (scenario device 0).
inline const std::string kNetworkTargetScenario = R"({"name": "network", "devices": [
  {"id": "trigger", "kind": "trigger", "hardware_version": 3, "firmware_version": "0x000B",
   "serial": "33-67-6-4-1-2-3-4", "plug": "later"},
  {"id": "network", "kind": "network_controller", "transport": "driver", "product_id": "0x000E",
   "hardware_version": 3, "firmware_version": "0x0006", "serial": "78-67-15-4-49-50-51-52", "latency_ms": 1,
   "targets": [{"index": 3, "product_id": 12, "hardware_version": 1, "firmware_version": "0x0003",
                "serial": "78-84-13-2-49-50-51-67"}]}]})";

inline const std::string kLockedScenario = R"({"name": "locked", "os_release": "WIN7", "devices": [{"id": "sensor",
  "kind": "sensor", "transport": "winusb", "hardware_version": 3, "firmware_version": 3,
  "serial": "33-67-33-4-49-50-51-56", "locked": true, "key": "17-34-51-68-85-102-119-136"}]})";

// A sensor whose user data folder cannot be made: `folder` is a file.
inline std::string DataFolderScenario(const std::string& folder) {
  return R"({"name": "t", "data_folder": ")" + folder + R"(", "devices": [{"id": "sensor",
    "kind": "sensor", "transport": "driver", "hardware_version": 3, "firmware_version": "0x0009",
    "serial": "33-67-33-4-49-50-51-52"}]})";
}

}  // namespace tirlo::test
