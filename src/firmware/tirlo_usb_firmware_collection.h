#pragma once
// A firmware set: a list of images read and written as one file. The programs
// carry one set as the resource "FWCOLLECTION" and look images up in it.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/tirlo_usb_firmware.h"

namespace tirlo {

class TTirloUsbFirmwareCollection {
 public:
  static constexpr int32_t kFileVersion = 1;
  static const TGUID kFileGUID;
  static const std::string_view kTextID;

  int32_t Count() const { return static_cast<int32_t>(fwa.size()); }
  // The image at index (0-based, file order); index must be below Count().
  TTirloUsbFirmware& get_Firmware(int32_t index) const { return *fwa[static_cast<size_t>(index)]; }
  int32_t FileVersion() const { return fFileVersion; }

  // Appends the image; the collection owns it from now on.
  void AddFirmware(std::unique_ptr<TTirloUsbFirmware> fw);
  // Frees fw and closes the gap when it is in the list; otherwise nothing.
  void RemoveFirmware(const TTirloUsbFirmware* fw);

  // The first image with this product id and hardware version, or null.
  TTirloUsbFirmware* FindById(uint16_t productId, uint16_t versionHW) const;
  // The first image whose name equals name without regard to letter case, or null.
  TTirloUsbFirmware* FindByName(std::string_view name) const;

  // Count and images behind the set header. On an error (a negative count
  // is one) the images read completely before it stay; the error goes to the
  // caller.
  void ReadFromStream(std::istream& stream);
  void WriteToStream(std::ostream& stream) const;

  // Header check and read; throw TFirmwareError with the file or resource texts.
  void LoadFromFile(const std::string& fileName);
  void LoadFromResource(std::span<const uint8_t> bytes);
  // A set file's bytes held in memory (a download), with the file texts.
  void LoadFromBytes(std::span<const uint8_t> bytes);
  void SaveToFile(const std::string& fileName) const;
  // The whole set file (header, count, images) into stream.
  void SaveToStream(std::ostream& stream) const;

 private:
  enum class TSource { File, Resource };
  void LoadFromStream(std::istream& stream, TSource source);

  int32_t fFileVersion = 0;
  std::vector<std::unique_ptr<TTirloUsbFirmware>> fwa;
};

}  // namespace tirlo
