/*
 * Builds the program's settings in layers, later ones winning: defaults, settings file, command
 * line. AddOptions must come before parsing, and Load after it.
 */
#include "ui/common/program_settings.h"

#include <CLI/CLI.hpp>

#include "app/settings_file.h"
#include "platform/platform.h"
#include "sim/scenario/scenario_run.h"

namespace tirlo {
namespace {

bool ApplyOption(const std::string& text, const char* option, uint16_t& value, std::string& error) {
  // An option that was not given leaves the value from the file or the defaults.
  if (text.empty()) return true;
  auto id = ParseUsbId(text);
  if (!id) {
    error = std::string(option) + " " + text + ": no USB id (four hexadecimal digits, like 0x2B1A)";
    return false;
  }
  value = *id;
  return true;
}

}  // namespace

void TProgramSettings::AddOptions(CLI::App& app) {
  app.add_option("--usb-vendor-id", fVendorId,
                 "The device family's USB vendor id, in hexadecimal (overrides the settings file)");
  app.add_option("--usb-bootloader-product-id", fStubProductId,
                 "The USB product id of the family's bootloader, in hexadecimal (overrides the settings file)");
  // The callback sets the source while the command line is parsed, so it holds even when Load is
  // not called.
  app.add_option("--firmware-source", fFirmwareSource,
                 "Address of the published firmware set (overrides the settings file)")
      ->each([this](const std::string& source) { fSettings.FirmwareSource = source; });
}

void TProgramSettings::TrustScenarioKeys(const sim::TScenarioRun& run) {
  const auto& keys = run.Scenario().TrustedKeys;
  // Appended, so keys already trusted stay trusted.
  fSettings.TrustedKeys.insert(fSettings.TrustedKeys.end(), keys.begin(), keys.end());
}

bool TProgramSettings::Load(std::string& error) {
  std::filesystem::path folder = Environment().ConfigFolder();
  if (!folder.empty()) {
    fFile = SettingsFilePath(folder);
    if (!ReadSettingsFile(fFile, fSettings, error)) return false;
  }
  // Set again because reading the file may have replaced what the option's callback stored.
  if (!fFirmwareSource.empty()) fSettings.FirmwareSource = fFirmwareSource;
  return ApplyOption(fVendorId, "--usb-vendor-id", fSettings.UsbVendorId, error) &&
         ApplyOption(fStubProductId, "--usb-bootloader-product-id", fSettings.UsbStubProductId, error);
}

}  // namespace tirlo
