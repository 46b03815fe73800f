#pragma once
// Images, dumps and file bytes for the firmware tests.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/gost_crypt.h"
#include "firmware/tirlo_usb_firmware.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo::test {

using Bytes = std::vector<uint8_t>;

// A valid image with the given identity and code bytes from seed.
std::unique_ptr<TTirloUsbFirmware> MakeImage(uint16_t productId, uint16_t versionHW,
                                             uint16_t versionFW, std::string_view cpu = "MSP430F147",
                                             uint32_t seed = 1);

// A 64 KiB dump with code bytes from seed (no zero bytes), the two identity
// words set, and text (if any) placed at offset 0x40 of the code with a
// terminating zero byte when terminated.
std::unique_ptr<TMSP430Memory> MakeDump(uint16_t hwId, uint16_t version, std::string_view text = {},
                                        bool terminated = true, uint32_t seed = 2);

// A file image of one image (header with the given GUID and version, then body and trailer).
Bytes ImageFileBytes(const TTirloUsbFirmware& fw, int32_t version = 2,
                     const TGUID& guid = TTirloUsbFirmware::kFileGUID);
// A set file: header with the given version, then count and the images.
Bytes SetFileBytes(const TTirloUsbFirmwareCollection& set, int32_t version = 1,
                   const TGUID& guid = TTirloUsbFirmwareCollection::kFileGUID);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
// A path in the test's temporary folder.
std::string TempPath(std::string_view name);

// A fixed key and the packed test table.
TGOSTKey TestKey();
TGOSTTable TestTable();

}  // namespace tirlo::test
