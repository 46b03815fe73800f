/*
 * Overlays the values of an ini file on the settings the caller passes in. Each value is read as
 * text, and the USB ids go through ParseUsbId before they are accepted. The first failure ends the
 * reading with a message in the error string.
 */
#include "app/settings_file.h"

#include <charconv>

#include "platform/profile_file.h"

namespace tirlo {
namespace {

constexpr std::string_view kUsbSection = "usb";

// Reads one USB id key into `value` when the file sets it.
bool ReadUsbId(const std::filesystem::path& file, std::string_view key, uint16_t& value, std::string& error) {
  auto text = ReadProfileString(file, kUsbSection, key, "");
  if (!text) {
    error = "Cannot read the settings file " + file.string();
    return false;
  }
  // An unset key is a success that leaves the default in place.
  if (text->empty()) return true;
  auto id = ParseUsbId(*text);
  if (!id) {
    error = "Settings file " + file.string() + ": " + std::string(key) + " = " + *text +
            " is no USB id (four hexadecimal digits, like 0x2B1A)";
    return false;
  }
  value = *id;
  return true;
}

}  // namespace

std::filesystem::path SettingsFilePath(const std::filesystem::path& configFolder) {
  return configFolder / "tirlo-fwupd" / "settings.ini";
}

bool ReadSettingsFile(const std::filesystem::path& file, TAppSettings& settings, std::string& error) {
  // Working on a copy keeps the caller's settings unchanged when a later key fails after an
  // earlier one was accepted.
  TAppSettings read = settings;
  if (!ReadUsbId(file, "vendor_id", read.UsbVendorId, error) ||
      !ReadUsbId(file, "bootloader_product_id", read.UsbStubProductId, error))
    return false;
  auto source = ReadProfileString(file, "firmware", "source", "");
  if (!source) {
    error = "Cannot read the settings file " + file.string();
    return false;
  }
  if (!source->empty()) read.FirmwareSource = *source;
  settings = read;
  return true;
}

std::optional<uint16_t> ParseUsbId(std::string_view text) {
  // from_chars takes no "0x" prefix in base 16, so it is removed first.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Four digits reach at most 0xFFFF, so the value always fits 16 bits.
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Parsing must use up the whole text: "12G4" stops at the G and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tirlo
