#pragma once
// `update --all`: plans the update of every object present that is out of
// date or waits in its bootloader, then runs one worker thread per carrier
// group side by side (group_updater.h) and sums the results up. Main thread.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "sim/scenario/scenario_run.h"
#include "ui/cli/cli_program.h"

namespace tirlo {

struct TUpdateAllOptions {
  bool DryRun = false;  // print the plan only
  bool Json = false;
  std::optional<std::string> Key;
  uint32_t TimeoutMs = 0;  // 0: no limit
  TAppSettings Settings;
};

// The program's exit status (ui/common/exit_codes.h).
int UpdateAllCommand(const TUpdateAllOptions& options, TCliIo& io, const TTirloUsbFirmwareCollection& images,
                     sim::TScenarioRun* scenario);

}  // namespace tirlo
