#pragma once
// The report of a simulated run: the final state of every scenario device
// (where it is, what it runs, what its flash holds, its calibration and
// lock) and the parameter files left in the data folder, as JSON, so that
// scripts can check what an update really did.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "firmware/tirlo_usb_firmware_collection.h"
#include "sim/scenario/scenario_run.h"

namespace tirlo::sim {

// `images`, when given, names the image the flash holds by its identity.
nlohmann::json SimReport(const TScenarioRun& run, const TTirloUsbFirmwareCollection* images = nullptr);

// Writes the report; false when the file cannot be written.
bool WriteSimReport(const nlohmann::json& report, const std::filesystem::path& file);

}  // namespace tirlo::sim
