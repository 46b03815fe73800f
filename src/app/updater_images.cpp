/*
 * Builds one merged collection by walking the built-in set first, then appending stored images
 * whose product and hardware version it lacks. Add copies each chosen image and records its origin
 * at the same index, which OriginOf later uses to look the text up.
 */
#include "app/updater_images.h"

#include <fmt/format.h>

namespace tirlo {
namespace {

std::string StoredOrigin(const TStoredSet& stored) {
  std::string date = stored.Fetched.substr(0, 10);
  return date.empty() ? fmt::format("set {}", stored.Manifest.Serial)
                      : fmt::format("set {}, fetched {}", stored.Manifest.Serial, date);
}

void Add(TUpdaterImages& merged, const TTirloUsbFirmware& image, const std::string& origin) {
  merged.Images.AddFirmware(std::make_unique<TTirloUsbFirmware>(image));
  merged.Origins.push_back(origin);
}

}  // namespace

// Compares addresses, not contents: an image object outside Images, even an equal copy, gets the
// built-in origin.
std::string TUpdaterImages::OriginOf(const TTirloUsbFirmware& image) const {
  for (int32_t i = 0; i < Images.Count(); ++i)
    if (&Images.get_Firmware(i) == &image) return Origins[static_cast<size_t>(i)];
  return std::string(kBuiltInOrigin);
}

std::string TUpdaterImages::OriginOf(uint16_t productId, uint16_t versionHW) const {
  const TTirloUsbFirmware* image = Images.FindById(productId, versionHW);
  return image ? OriginOf(*image) : std::string();
}

TUpdaterImages MergeImages(const TTirloUsbFirmwareCollection& builtIn, const TStoredSet* stored) {
  TUpdaterImages merged;
  const std::string storedOrigin = stored ? StoredOrigin(*stored) : std::string();
  for (int32_t i = 0; i < builtIn.Count(); ++i) {
    const TTirloUsbFirmware& own = builtIn.get_Firmware(i);
    const TTirloUsbFirmware* fetched = stored ? stored->Images.FindById(own.ProductID(), own.VersionHW()) : nullptr;
    // The built-in set's first image is the one its look-up gives; a later
    // duplicate stays behind it as before.
    const bool first = builtIn.FindById(own.ProductID(), own.VersionHW()) == &own;
    // An equal version keeps the built-in image: with own 5, fetched 5 adds own, while fetched 6
    // takes its position.
    if (first && fetched && fetched->VersionFW() > own.VersionFW()) Add(merged, *fetched, storedOrigin);
    else Add(merged, own, std::string(kBuiltInOrigin));
  }
  if (stored) {
    // Set even when no stored image was chosen.
    merged.StoredSerial = stored->Manifest.Serial;
    for (int32_t i = 0; i < stored->Images.Count(); ++i) {
      const TTirloUsbFirmware& fetched = stored->Images.get_Firmware(i);
      // Tests builtIn rather than merged, so stored duplicates of a new pair are each added.
      if (!builtIn.FindById(fetched.ProductID(), fetched.VersionHW())) Add(merged, fetched, storedOrigin);
    }
  }
  return merged;
}

TUpdaterImages LoadUpdaterImages(const TTirloUsbFirmwareCollection& builtIn, const std::filesystem::path& userFolder,
                                 const std::vector<TPublicKey>& keys, std::string& problem) {
  std::optional<TStoredSet> stored;
  // Without keys the stored set is not loaded, and problem stays as the caller passed it.
  if (!keys.empty()) stored = TFirmwareStore(userFolder, keys).Load(problem);
  return MergeImages(builtIn, stored ? &*stored : nullptr);
}

}  // namespace tirlo
