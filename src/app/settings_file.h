#pragma once
// The user's settings file: an ini file whose values override the build's
// defaults (docs/settings.md).
//
//   [usb]
//   vendor_id = 0x2B1A
//   bootloader_product_id = 0x00FF
//
//   [firmware]
//   source = https://www.tirlo.example/firmware/
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_settings.h"

namespace tirlo {

// The settings file in the user's configuration folder:
// <folder>/tirlo-fwupd/settings.ini.
std::filesystem::path SettingsFilePath(const std::filesystem::path& configFolder);

// Reads the file's values over `settings`; a missing file or key changes
// nothing. False, with the reason in `error`, when the file cannot be read
// or a value is no USB id. Calling thread; blocks for the file access.
bool ReadSettingsFile(const std::filesystem::path& file, TAppSettings& settings, std::string& error);

// A USB id written in hexadecimal, with or without "0x": "0x2B1A", "2b1a".
std::optional<uint16_t> ParseUsbId(std::string_view text);

}  // namespace tirlo
