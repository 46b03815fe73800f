#pragma once
// Settings of the updater that are not part of any device or file format.
#include <cstdint>
#include <string>

namespace tirlo {

struct TAppSettings {
  // Shown in the notices about a failed restore and the USB 3.0 rule.
  std::string SupportContact = "support@tirlo-trainer.example";
  // The embedded resource holding the firmware set.
  std::string FirmwareResource = "FWCOLLECTION";
  // USB identities of the family on systems where devices are found by their
  // ids (Linux): the vendor id, and the product id of the USB bootloader.
  uint16_t UsbVendorId = 0x2B1A;
  uint16_t UsbStubProductId = 0x00FF;
};

}  // namespace tirlo
