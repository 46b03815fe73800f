#pragma once
// One firmware image: the enciphered application area of a device's flash, the
// synchronisation block it was enciphered with, its plain identity, a CRC-32
// over all of that, and the device interface class and name of its product.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/guid.h"
#include "firmware/firmware_records.h"
#include "firmware/gost_crypt.h"

namespace tirlo {

class TTirloUsbFirmware {
 public:
  static constexpr int32_t kFileVersion = 2;
  static const TGUID kFileGUID;
  static const std::string_view kTextID;
  // Where DownloadFromInternet looks when no other address is given.
  static const std::string_view kDefaultDownloadBase;

  // Empty image: dated now, not valid ("Empty"), every other byte zero.
  TTirloUsbFirmware();

  // Reads header and image; throws TFirmwareError.
  void LoadFromStream(std::istream& stream);
  void LoadFromFile(const std::string& fileName);
  // The same from the bytes of a resource or a buffer.
  void LoadFromBytes(std::span<const uint8_t> bytes);
  // Writes header and image (version 2); throws TFirmwareError on failure.
  void SaveToFile(const std::string& fileName) const;

  // Throws "Invalid firmware file" or "Invalid file version"; else keeps the version.
  void CheckFileHeader(const TFirmwareFileHeader& h);
  static void FillFileHeader(TFirmwareFileHeader& h);
  // Body and trailer behind the header; throws TFirmwareError on a short read.
  void ReadFromStream(std::istream& stream);
  // Body, device GUID, name length and name (the version 2 layout, no header).
  void WriteToStream(std::ostream& stream) const;

  const TMSP430CryptedBinaryChecked* Bin() const {
    return reinterpret_cast<const TMSP430CryptedBinaryChecked*>(&fFW);
  }
  const TMSP430Firmware& FW() const { return fFW; }

  void UpdateCRC();

  uint16_t ProductID() const { return fFW.Checked.ProductId; }
  void SetProductID(uint16_t value);
  uint16_t VersionHW() const { return fFW.Checked.VersionHW; }
  void SetVersionHW(uint16_t value);
  uint16_t VersionFW() const { return fFW.Checked.VersionFW; }
  void SetVersionFW(uint16_t value);
  uint16_t CPU() const { return fFW.Checked.CPU; }
  void SetCPU(uint16_t value);
  std::string CPUStr() const { return fFW.Checked.CPUStr.Get(); }
  void SetCPUStr(std::string_view value);
  std::string Description() const { return fFW.Checked.Description.Get(); }
  void SetDescription(std::string_view value);
  // The making date (days since 1899-12-30); setting it runs UpdateCRC.
  double Date() const { return fFW.Checked.date; }
  void SetDate(double value);
  uint32_t MemoryStart() const { return fFW.Checked.MemoryStart; }
  uint32_t MemoryEnd() const { return fFW.Checked.MemoryEnd; }
  uint32_t CRC32() const { return fFW.CRC32; }
  const TGOSTDataBlock& SynchroPacket() const { return fFW.Checked.SynchroPacket; }

  bool Valid() const { return fValid; }
  const std::string& ErrorStr() const { return fErrorStr; }
  int32_t FileVersion() const { return fFileVersion; }
  const TGUID& DeviceGUID() const { return fDeviceGUID; }
  const std::string& Name() const { return fName; }

  // Makes the image from a memory dump, enciphering its main memory with key
  // and table under a fresh synchronisation block; false (image unchanged)
  // when the random source fails.
  bool SetMemory(TMSP430Memory src, const TGOSTKey& key, const TGOSTTable& table,
                 const TRandomSource& random);
  // The same under a given synchronisation block, for reproducible builds.
  void SetMemory(TMSP430Memory src, const TGOSTKey& key, const TGOSTTable& table,
                 const TGOSTDataBlock& synchro);
  // Takes an already enciphered main memory and its synchronisation block.
  void SetBinary(const TMSP430MainMemory& bin, const TGOSTDataBlock& synchro);

  // The identity text ("@FWID@...") inside the code, up to its zero byte.
  static std::optional<std::string> ExtractFirmwareId(std::span<const uint8_t> code);
  void ApplyFirmwareId(std::string_view text);

  // The download file name, e.g. "pid0020hw0003.tirlousbfw".
  static std::string DownloadFileName(uint16_t productId, uint16_t versionHW);
  // Replaces the image with the one downloaded from baseAddress +
  // "downloads/fw/" + the file name; true when it is valid. Never throws.
  bool DownloadFromInternet(uint16_t productId, uint16_t versionHW,
                            std::string_view baseAddress = kDefaultDownloadBase);

 private:
  void ReadTrailer(std::istream& stream);

  TMSP430Firmware fFW{};
  bool fValid = false;
  std::string fErrorStr = "Empty";
  int32_t fFileVersion = 0;
  TGUID fDeviceGUID{};
  std::string fName;
};

using PTirloUsbFirmware = TTirloUsbFirmware*;

// The CRC-32 of the first 57393 bytes of a body.
uint32_t FirmwareChecksum(const TMSP430Firmware& fw);

// The current local date and time as days since 1899-12-30.
double NowAsDateTime();

}  // namespace tirlo
