/*
 * Refreshes the stored firmware set from its source, and loads the images by merging the built-in
 * set with the stored one. Both use the same user data folder and trusted keys, so what a refresh
 * stores is looked for there by a later load. A refresh stops at the first problem with an exit
 * status, while a load reports problems and still returns a set.
 */
#include "ui/cli/refresh_command.h"

#include <chrono>

#include "app/firmware_store.h"
#include "app/main_form.h"
#include "platform/embedded_resource.h"
#include "platform/platform.h"
#include "ui/common/exit_codes.h"

namespace tirlo {
namespace {

// An empty path means the system gave no data folder; appending the name to it would yield a path
// relative to the working directory.
std::filesystem::path UserFolder() {
  const std::filesystem::path base = Environment().LocalDataFolder();
  return base.empty() ? std::filesystem::path() : base / kUserFolderName;
}

}  // namespace

int RefreshCommand(const TAppSettings& settings, TCliIo& io) {
  if (settings.FirmwareSource.empty()) {
    io.Err << "No firmware source is set: give --firmware-source or set [firmware] source in the settings file\n";
    return kExitUsage;
  }
  const std::filesystem::path folder = UserFolder();
  std::error_code error;
  // create_directories also returns false when the folder exists already, so the error code
  // decides whether it failed.
  if (folder.empty() || (!std::filesystem::create_directories(folder, error) && error)) {
    io.Err << "Cannot access the data folder \"" << folder.string() << "\"\n";
    return kCliExitStartFailed;
  }
  TFirmwareStore store(folder, settings.TrustedKeys);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const TRefreshResult result = store.Refresh(settings.FirmwareSource, RefreshLimits(), now);
  if (result.Outcome == TRefreshOutcome::Refused) {
    io.Err << result.Message << '\n';
    return kExitUpdateFailed;
  }
  io.Out << result.Message << '\n';
  return kExitOk;
}

TUpdaterImages LoadCliImages(const TAppSettings& settings, TCliIo& io) {
  TTirloUsbFirmwareCollection builtIn;
  try {
    auto bytes = FindEmbeddedResource(settings.FirmwareResource);
    // A missing resource is passed on as an empty span.
    builtIn.LoadFromResource(bytes ? *bytes : std::span<const uint8_t>());
  } catch (const std::exception& e) {
    // Reported but not fatal: the merge below goes on with what builtIn holds by then.
    io.Err << "The embedded firmware set cannot be read completely: " << e.what() << '\n';
  }
  std::string problem;
  TUpdaterImages images;
  const std::filesystem::path folder = UserFolder();
  // Without a data folder there is no stored set to merge.
  images = folder.empty() ? MergeImages(builtIn, nullptr)
                          : LoadUpdaterImages(builtIn, folder, settings.TrustedKeys, problem);
  if (!problem.empty()) io.Err << problem << '\n';
  return images;
}

}  // namespace tirlo
