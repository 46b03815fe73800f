#pragma once
// Settings of the updater that are not part of any device or file format.
#include <string>

namespace tirlo {

struct TAppSettings {
  // Shown in the notices about a failed restore and the USB 3.0 rule.
  std::string SupportContact = "support@tirlo-trainer.example";
  // The embedded resource holding the firmware set.
  std::string FirmwareResource = "FWCOLLECTION";
};

}  // namespace tirlo
