/*
 * Renders firmware images and sets as ordered JSON or as text. ImageJson alone picks and formats
 * the full field list: SetJson nests its result per image and ImageDetails prints the same object
 * line by line, so a field added there shows up in both. ImageLine reads the image directly and
 * does not follow such a change.
 */
#include "firmware_report.h"

#include <fmt/format.h>

#include "tool_files.h"

namespace tirlo::fwtool {

// The output keeps the order of this list. 16-bit ids become fixed-width strings, so 1234 gives
// "0x04D2".
nlohmann::ordered_json ImageJson(const TTirloUsbFirmware& fw) {
  return {
      {"name", fw.Name()},
      {"productId", fmt::format("0x{:04X}", fw.ProductID())},
      {"versionHW", fmt::format("0x{:04X}", fw.VersionHW())},
      {"versionFW", fmt::format("0x{:04X}", fw.VersionFW())},
      {"cpu", fw.CPU()},
      {"cpuStr", fw.CPUStr()},
      {"memoryStart", fmt::format("0x{:04X}", fw.MemoryStart())},
      {"memoryEnd", fmt::format("0x{:04X}", fw.MemoryEnd())},
      {"date", DateText(fw.Date())},
      {"description", fw.Description()},
      {"deviceGUID", fw.DeviceGUID().ToString()},
      {"synchro", BlockText(fw.SynchroPacket())},
      {"crc32", fmt::format("0x{:08X}", fw.CRC32())},
      {"fileVersion", fw.FileVersion()},
      {"valid", fw.Valid()},
      {"error", fw.ErrorStr()},
  };
}

nlohmann::ordered_json SetJson(const TTirloUsbFirmwareCollection& set) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (int32_t i = 0; i < set.Count(); ++i) images.push_back(ImageJson(set.get_Firmware(i)));
  return {{"fileVersion", set.FileVersion()}, {"count", set.Count()}, {"images", images}};
}

std::string ImageLine(int index, const TTirloUsbFirmware& fw) {
  return fmt::format("{:3} {:<28} pid 0x{:04X} hw 0x{:04X} fw 0x{:04X} {:<12} {}", index,
                     fw.Name().empty() ? "(no name)" : fw.Name(), fw.ProductID(), fw.VersionHW(),
                     fw.VersionFW(), fw.CPUStr(), fw.Valid() ? "valid" : "NOT VALID: " + fw.ErrorStr());
}

std::string ImageDetails(const TTirloUsbFirmware& fw) {
  std::string out;
  const auto fields = ImageJson(fw);
  // A string is taken raw because dump() would add quotes and escapes; other values go through
  // dump(), so a boolean prints as true.
  for (const auto& [key, value] : fields.items())
    out += fmt::format("{:<12} {}\n", key, value.is_string() ? value.get<std::string>() : value.dump());
  return out;
}

}  // namespace tirlo::fwtool
