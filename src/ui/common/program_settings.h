#pragma once
// The settings an updater program runs with on real devices: the build's
// defaults, over them the user's settings file (on Linux
// $XDG_CONFIG_HOME/tirlo-fwupd/settings.ini, docs/settings.md), over that the
// command line. A simulated run reads no settings file: its devices are found
// whatever their ids. Main thread, at start-up.
#include <filesystem>
#include <string>

#include "app/app_settings.h"

namespace CLI {
class App;
}
namespace tirlo::sim {
class TScenarioRun;
}

namespace tirlo {

class TProgramSettings {
 public:
  // Adds --usb-vendor-id, --usb-bootloader-product-id and
  // --firmware-source to the program's command line. The firmware source
  // applies to simulated runs too, which read no settings file.
  void AddOptions(CLI::App& app);
  // After the command line is parsed: reads the settings file (through the
  // installed environment) and applies the options. False with the reason.
  bool Load(std::string& error);

  const TAppSettings& Settings() const { return fSettings; }
  // A simulated run trusts its scenario's keys too (see TScenario).
  void TrustScenarioKeys(const sim::TScenarioRun& run);
  // The settings file read by Load; empty when the system has no folder for it.
  const std::filesystem::path& File() const { return fFile; }

 private:
  TAppSettings fSettings;
  std::filesystem::path fFile;
  std::string fVendorId;  // as given on the command line; empty: not given
  std::string fStubProductId;
  std::string fFirmwareSource;  // as given on the command line; empty: not given
};

}  // namespace tirlo
