#pragma once
// Settings of the updater that are not part of any device or file format.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/usb_identity.h"
#include "common/serial_number.h"
#include "firmware/signed_set.h"
#include "firmware/trusted_keys.h"

namespace tirlo {

struct TAppSettings {
  // Shown in the notices about a failed restore and the USB 3.0 rule.
  std::string SupportContact = "support@tirlo-trainer.example";
  // The embedded resource holding the firmware set.
  std::string FirmwareResource = "FWCOLLECTION";
  // USB identities of the family on systems where devices are found by their
  // ids (Linux): the vendor id, and the product id of the USB bootloader.
  // The build's defaults; a user's settings file or command line may differ.
  uint16_t UsbVendorId = kDefaultUsbVendorId;
  uint16_t UsbStubProductId = kDefaultUsbStubProductId;
  // The udev rule that gives users access to the devices, named when access
  // to one is denied; empty where there is none.
  std::string UsbAccessRule = kDefaultUsbAccessRule;
  // The program that runs the updater, as the update history records it:
  // "window" or "terminal".
  std::string Program = "window";
  // Which USB bootloaders the updater takes up, by serial number; every one
  // when empty. One that is not taken is closed and left as it is, for
  // whoever it belongs to (`update --all` gives each worker its own).
  std::function<bool(const TSerialNum&)> TakesBootloader = nullptr;
  // Whether a target bootloader whose firmware is as new as the image is
  // validated and started (rewritten when its flash does not check out)
  // instead of being left in its bootloader.
  bool StartsUpToDateBootloaders = false;
  // The address of the published firmware set the programs fetch
  // (docs/firmware-source.md); empty: none. The build's default, over it
  // the settings file's, over that the command line's.
  std::string FirmwareSource = std::string(kDefaultFirmwareSource);
  // The keys whose signature on a fetched set is accepted: the build's.
  // Neither the settings file nor the command line changes them; only a
  // simulated run adds its scenario's, for its own data folder.
  std::vector<TPublicKey> TrustedKeys = BuiltInTrustedKeys();
};

}  // namespace tirlo
