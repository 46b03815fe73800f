/*
 * Keeps an ordered list of owned images and reads or writes it as one file: a set header, a count,
 * then for each image its own header, body and trailer. The public load functions differ in where
 * the bytes come from and in the error wording; they meet in LoadFromStream, which checks the set
 * header before ReadFromStream replaces the list. Pointers from the Find methods stay owned by the
 * list and dangle once their image is removed or the list is read anew.
 */
#include "firmware/tirlo_usb_firmware_collection.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "firmware/firmware_error.h"
#include "firmware/memory_stream.h"
#include "firmware/stream_io.h"

namespace tirlo {

const TGUID TTirloUsbFirmwareCollection::kFileGUID =
    GuidFromText("B322DA00-ACB9-4D5A-B0F1-5B8C0B6C2C37");
const std::string_view TTirloUsbFirmwareCollection::kTextID =
    "\r\nTIRLO USB firmware set file \r\n";

namespace {

bool SameTextIgnoringCase(std::string_view x, std::string_view y) {
  // The four-iterator form makes texts of different length unequal. The casts are needed because
  // toupper is undefined for negative char values.
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
    return std::toupper(static_cast<unsigned char>(p)) == std::toupper(static_cast<unsigned char>(q));
  });
}

}  // namespace

void TTirloUsbFirmwareCollection::AddFirmware(std::unique_ptr<TTirloUsbFirmware> fw) {
  // Null is dropped here, so the other methods can dereference each entry unchecked.
  if (fw) fwa.push_back(std::move(fw));
}

void TTirloUsbFirmwareCollection::RemoveFirmware(const TTirloUsbFirmware* fw) {
  // Compares addresses only and never dereferences fw, so null or a pointer from elsewhere does
  // nothing.
  auto it = std::find_if(fwa.begin(), fwa.end(), [fw](const auto& p) { return p.get() == fw; });
  if (it != fwa.end()) fwa.erase(it);
}

TTirloUsbFirmware* TTirloUsbFirmwareCollection::FindById(uint16_t productId,
                                                          uint16_t versionHW) const {
  for (const auto& fw : fwa)
    if (fw->ProductID() == productId && fw->VersionHW() == versionHW) return fw.get();
  return nullptr;
}

// An empty name finds the first image without a name, such as one read from an older file version.
TTirloUsbFirmware* TTirloUsbFirmwareCollection::FindByName(std::string_view name) const {
  for (const auto& fw : fwa)
    if (SameTextIgnoringCase(fw->Name(), name)) return fw.get();
  return nullptr;
}

void TTirloUsbFirmwareCollection::ReadFromStream(std::istream& stream) {
  // The old images are freed before anything is read, so they are gone even when the read fails.
  fwa.clear();
  int32_t count = 0;
  ReadRecord(stream, count);
  if (count < 0) throw TFirmwareError(kStreamReadError);
  // Images are appended once read, so an untrusted count reserves nothing and
  // no index below Count() is ever without an image.
  for (int32_t i = 0; i < count; ++i) {
    auto fw = std::make_unique<TTirloUsbFirmware>();
    TFirmwareFileHeader h;
    ReadRecord(stream, h);
    // Must come before ReadFromStream, which relies on the version stored here. If the count says
    // 5 but the stream ends after 3 images, reading the fourth header throws and 3 remain.
    fw->CheckFileHeader(h);
    fw->ReadFromStream(stream);
    // An image with a wrong CRC is appended too; Valid() tells it apart.
    fwa.push_back(std::move(fw));
  }
}

void TTirloUsbFirmwareCollection::WriteToStream(std::ostream& stream) const {
  WriteRecord(stream, Count());
  for (const auto& fw : fwa) {
    TFirmwareFileHeader h;
    // Each image gets a header of the current version, whatever version it was loaded from, to
    // match the layout WriteToStream produces.
    TTirloUsbFirmware::FillFileHeader(h);
    WriteRecord(stream, h);
    fw->WriteToStream(stream);
  }
}

void TTirloUsbFirmwareCollection::LoadFromStream(std::istream& stream, TSource source) {
  // The source only selects the wording of the errors; the format is the same.
  const bool file = source == TSource::File;
  TFirmwareFileHeader h;
  ReadRecord(stream, h);
  // Both header checks come before any member changes, so a foreign or newer file leaves the
  // present list intact.
  if (h.GUID != kFileGUID)
    throw TFirmwareError(file ? "Invalid firmware collection file"
                              : "Invalid firmware collection resource");
  if (h.Version > kFileVersion)
    throw TFirmwareError(file ? "Invalid firmware collection file version"
                              : "Invalid firmware collection resource version");
  fFileVersion = h.Version;
  ReadFromStream(stream);
}

void TTirloUsbFirmwareCollection::LoadFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw TFirmwareError("Cannot open file " + fileName);
  LoadFromStream(file, TSource::File);
}

void TTirloUsbFirmwareCollection::LoadFromBytes(std::span<const uint8_t> bytes) {
  TMemoryInStream stream(bytes);
  LoadFromStream(stream, TSource::File);
}

void TTirloUsbFirmwareCollection::LoadFromResource(std::span<const uint8_t> bytes) {
  TMemoryInStream stream(bytes);
  LoadFromStream(stream, TSource::Resource);
}

void TTirloUsbFirmwareCollection::SaveToStream(std::ostream& stream) const {
  TFirmwareFileHeader h;
  h.TextID.Set(kTextID);
  h.GUID = kFileGUID;
  h.Version = kFileVersion;
  WriteRecord(stream, h);
  WriteToStream(stream);
}

void TTirloUsbFirmwareCollection::SaveToFile(const std::string& fileName) const {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw TFirmwareError("Cannot create file " + fileName);
  SaveToStream(file);
  // Closed before the test, so that a failed flush is reported as well.
  file.close();
  if (!file) throw TFirmwareError(kStreamWriteError);
}

}  // namespace tirlo
