/*
 * Lists a set of firmware images as JSON or as a text table, in the order the set holds them. Both
 * walk the collection by index and look up each image's origin at the same index in Origins, so
 * the two must stay parallel and equally long.
 */
#include "ui/cli/image_listing.h"

#include <fmt/format.h>

namespace tirlo {

namespace {
std::string Hex4(uint16_t value) { return fmt::format("0x{:04X}", value); }
}  // namespace

nlohmann::json ImagesJson(const TUpdaterImages& set) {
  const TTirloUsbFirmwareCollection& images = set.Images;
  nlohmann::json list = nlohmann::json::array();
  for (int32_t i = 0; i < images.Count(); ++i) {
    const TTirloUsbFirmware& fw = images.get_Firmware(i);
    // The CRC is written as eight hexadecimal digits without the 0x that the versions carry. An
    // image that is not valid is listed too, with its flag false.
    list.push_back({{"name", fw.Name()},
                    {"product_id", Hex4(fw.ProductID())},
                    {"hardware_version", Hex4(fw.VersionHW())},
                    {"firmware_version", Hex4(fw.VersionFW())},
                    {"cpu", fw.CPUStr()},
                    {"description", fw.Description()},
                    {"interface_class", fw.DeviceGUID().ToString()},
                    {"crc32", fmt::format("{:08X}", fw.CRC32())},
                    {"valid", fw.Valid()},
                    {"origin", set.Origins[static_cast<size_t>(i)]}});
  }
  return list;
}

std::string ImagesText(const TUpdaterImages& set) {
  const TTirloUsbFirmwareCollection& images = set.Images;
  if (images.Count() == 0) return "The embedded firmware set holds no image.\n";
  // The widths here must match those of the row format below. They are minimums: a name longer
  // than 28 characters is printed whole and pushes its row to the right.
  std::string text = fmt::format("{:<28} {:>7} {:>8} {:>8}  {:<12} {}\n", "name", "product", "hardware", "firmware",
                                 "cpu", "from");
  for (int32_t i = 0; i < images.Count(); ++i) {
    const TTirloUsbFirmware& fw = images.get_Firmware(i);
    text += fmt::format("{:<28} {:>7} {:>8} {:>8}  {:<12} {}{}\n", fw.Name(), Hex4(fw.ProductID()),
                        Hex4(fw.VersionHW()), Hex4(fw.VersionFW()), fw.CPUStr(), set.Origins[static_cast<size_t>(i)],
                        fw.Valid() ? "" : "  NOT VALID");
  }
  return text;
}

}  // namespace tirlo
