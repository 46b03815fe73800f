/*
 * Holds one firmware image as a packed record and moves it between streams, files and memory.
 * Loading checks the header first, because CheckFileHeader stores the version by which
 * ReadFromStream decides whether a trailer follows the body. Reading compares the stored CRC with
 * a computed one, while each setter changes the record and ends in UpdateCRC, which writes a new
 * one. Both paths leave their verdict in fValid and fErrorStr.
 */
#include "firmware/tirlo_usb_firmware.h"

#include <zlib.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "firmware/firmware_error.h"
#include "firmware/memory_stream.h"
#include "firmware/processors.h"
#include "firmware/product_catalog.h"
#include "firmware/stream_io.h"

namespace tirlo {

const TGUID TTirloUsbFirmware::kFileGUID = GuidFromText("B3518672-0A64-4F6F-B482-4A018271965D");
// Written into each header for people who open the file; CheckFileHeader looks only at the GUID
// and the version.
const std::string_view TTirloUsbFirmware::kTextID = "\r\nTIRLO USB firmware file     \r\n";

uint32_t FirmwareChecksum(const TMSP430Firmware& fw) {
  // The sum covers the Checked part alone, so the CRC field itself and the device GUID and name in
  // the trailer lie outside it.
  const auto* bytes = reinterpret_cast<const Bytef*>(&fw.Checked);
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, sizeof fw.Checked));
}

double NowAsDateTime() {
  using namespace std::chrono;
  const std::time_t now = system_clock::to_time_t(system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // The local calendar date and time of day, counted from 1899-12-30.
  const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  // Days from 1899-12-30 to 1970-01-01. For 2000-01-01 at 18:00 the sum is 10957 + 25569 = 36526,
  // and 64800 of 86400 seconds add 0.75, giving 36526.75.
  constexpr int kDaysTo1970 = 25569;
  const auto days = sys_days(date).time_since_epoch().count() + kDaysTo1970;
  const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<double>(days) + seconds / 86400.0;
}

// Sets the field directly, since SetDate would run UpdateCRC and replace the "Empty" error text.
TTirloUsbFirmware::TTirloUsbFirmware() { fFW.Checked.date = NowAsDateTime(); }

void TTirloUsbFirmware::LoadFromStream(std::istream& stream) {
  TFirmwareFileHeader h;
  ReadRecord(stream, h);
  CheckFileHeader(h);
  ReadFromStream(stream);
}

void TTirloUsbFirmware::LoadFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw TFirmwareError("Cannot open file " + fileName);
  LoadFromStream(file);
}

void TTirloUsbFirmware::LoadFromBytes(std::span<const uint8_t> bytes) {
  TMemoryInStream stream(bytes);
  LoadFromStream(stream);
}

void TTirloUsbFirmware::SaveToFile(const std::string& fileName) const {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw TFirmwareError("Cannot create file " + fileName);
  TFirmwareFileHeader h;
  FillFileHeader(h);
  WriteRecord(file, h);
  WriteToStream(file);
  // Closing flushes the buffer, so a failure of the last write shows in the stream state and can
  // be thrown; the destructor would hide it.
  file.close();
  if (!file) throw TFirmwareError(kStreamWriteError);
}

void TTirloUsbFirmware::CheckFileHeader(const TFirmwareFileHeader& h) {
  if (h.GUID != kFileGUID) throw TFirmwareError("Invalid firmware file");
  // Older versions pass; ReadFromStream deals with them.
  if (h.Version > kFileVersion) throw TFirmwareError("Invalid file version");
  fFileVersion = h.Version;
}

void TTirloUsbFirmware::FillFileHeader(TFirmwareFileHeader& h) {
  h = TFirmwareFileHeader{};
  h.TextID.Set(kTextID);
  h.GUID = kFileGUID;
  h.Version = kFileVersion;
}

// A wrong CRC does not throw: the image is kept with fValid false, so callers must ask Valid(). A
// short read marks the image invalid too, but passes the exception on.
void TTirloUsbFirmware::ReadFromStream(std::istream& stream) {
  fErrorStr = kStreamReadError;
  try {
    ReadRecord(stream, fFW);
    fValid = FirmwareChecksum(fFW) == fFW.CRC32;
    fErrorStr = fValid ? "" : "invalid CRC";
    // For a version below 2 nothing is read behind the body, and the image counts as not valid
    // even when its CRC matches.
    if (fFileVersion < kFileVersion) {
      fDeviceGUID = {};
      fName.clear();
      fValid = false;
    } else {
      ReadTrailer(stream);
    }
  } catch (...) {
    fValid = false;
    fErrorStr = kStreamReadError;
    throw;
  }
}

void TTirloUsbFirmware::ReadTrailer(std::istream& stream) {
  TGUID guid;
  int32_t length = 0;
  ReadRecord(stream, guid);
  ReadRecord(stream, length);
  // Members are assigned only after the name was read whole, so a short trailer leaves the old
  // name and GUID.
  fName = ReadText(stream, length);
  fDeviceGUID = guid;
}

void TTirloUsbFirmware::WriteToStream(std::ostream& stream) const {
  WriteRecord(stream, fFW);
  WriteRecord(stream, fDeviceGUID);
  WriteRecord(stream, static_cast<int32_t>(fName.size()));
  stream.write(fName.data(), static_cast<std::streamsize>(fName.size()));
  if (!stream) throw TFirmwareError(kStreamWriteError);
}

// Marks the image invalid with CRC 0 first, so the early return leaves it in that state. The first
// zero field in the order below gives the error: a new image given only a product id reports
// "invalid hardware version". Fields can therefore be set in any order, and the image turns valid
// with the last one missing. The device GUID and name are derived here from the product and
// hardware version.
void TTirloUsbFirmware::UpdateCRC() {
  fValid = false;
  fFW.CRC32 = 0;
  const auto& c = fFW.Checked;
  const char* problem = c.ProductId == 0     ? "invalid product id"
                        : c.VersionHW == 0   ? "invalid hardware version"
                        : c.VersionFW == 0   ? "invalid firmware version"
                        : c.CPU == 0         ? "invalid processor id"
                        : c.MemoryStart == 0 ? "invalid memory start address"
                        : c.MemoryEnd == 0   ? "invalid memory end address"
                                             : nullptr;
  if (problem) {
    fErrorStr = problem;
    return;
  }
  fFW.CRC32 = FirmwareChecksum(fFW);
  fDeviceGUID = DeviceGUIDForProduct(c.ProductId);
  fName = FirmwareNameFor(c.ProductId, c.VersionHW);
  fErrorStr.clear();
  fValid = true;
}

void TTirloUsbFirmware::SetProductID(uint16_t value) {
  fFW.Checked.ProductId = value;
  UpdateCRC();
}

void TTirloUsbFirmware::SetVersionHW(uint16_t value) {
  fFW.Checked.VersionHW = value;
  UpdateCRC();
}

void TTirloUsbFirmware::SetVersionFW(uint16_t value) {
  fFW.Checked.VersionFW = value;
  UpdateCRC();
}

void TTirloUsbFirmware::SetCPU(uint16_t value) {
  // A known processor also brings the memory range that UpdateCRC requires. An unknown one is
  // stored as 0, which UpdateCRC reports as "invalid processor id".
  if (IsKnownProcessor(value)) {
    fFW.Checked.MemoryStart = 0x1100;
    fFW.Checked.MemoryEnd = 0xEFFF;
    fFW.Checked.CPU = value;
  } else {
    fFW.Checked.CPU = 0;
  }
  UpdateCRC();
}

void TTirloUsbFirmware::SetCPUStr(std::string_view value) {
  fFW.Checked.CPUStr.Set(value);
  // Looks up the text as read back from the record, so the number belongs to what is really
  // stored.
  SetCPU(ProcessorNumberFromName(fFW.Checked.CPUStr.Get()));
}

void TTirloUsbFirmware::SetDescription(std::string_view value) {
  fFW.Checked.Description.Set(value);
  UpdateCRC();
}

void TTirloUsbFirmware::SetDate(double value) {
  fFW.Checked.date = value;
  UpdateCRC();
}

}  // namespace tirlo
