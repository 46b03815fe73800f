#pragma once
// The images the updater offers: for each product and hardware version the
// newer of the built-in set's image and the stored set's (firmware_store.h),
// so a fetched set never takes a device below the built-in firmware; images
// only the stored set has are added. Each image knows where it comes from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/firmware_store.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo {

inline constexpr std::string_view kBuiltInOrigin = "built-in";

struct TUpdaterImages {
  TTirloUsbFirmwareCollection Images;
  // Per image, in the same order: "built-in" or "set N, fetched DATE".
  std::vector<std::string> Origins;
  // The stored set in use, if any.
  std::optional<uint64_t> StoredSerial;

  // Where the image (one of Images) comes from.
  std::string OriginOf(const TTirloUsbFirmware& image) const;
  // The origin of FindById's image; empty when there is none.
  std::string OriginOf(uint16_t productId, uint16_t versionHW) const;
};

TUpdaterImages MergeImages(const TTirloUsbFirmwareCollection& builtIn, const TStoredSet* stored);

// The built-in set merged with the stored set of userFolder (checked again
// with keys); a stored set that is refused gives one line in problem.
TUpdaterImages LoadUpdaterImages(const TTirloUsbFirmwareCollection& builtIn, const std::filesystem::path& userFolder,
                                 const std::vector<TPublicKey>& keys, std::string& problem);

}  // namespace tirlo
