/*
 * Keeps the update step, the do-not-store flag and the calibration block of a device as text in an
 * ini file picked by its serial number. Every reader and writer gets its path from PathFor, so
 * what one call stores a later one finds under the same serial. The calibration block is checked
 * digit by digit on reading, and a caller gets the whole block or nothing.
 */
#include "app/parameter_file.h"

#include <fmt/format.h>

#include <string>

#include "platform/profile_file.h"

namespace tirlo {
namespace {

constexpr std::string_view kSection = "Device";
constexpr std::string_view kUpdateStep = "UpdateStep";
constexpr std::string_view kDoNotStore = "DoNotStoreParameters";
constexpr std::string_view kCalibration = "Calibration";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::filesystem::path TParameterFile::PathFor(const TSerialNum& serial) const {
  return fFolder / (serial.ToStr() + ".ini");
}

int TParameterFile::ReadUpdateStep(const TSerialNum& serial) const {
  auto text = ReadProfileString(PathFor(serial), kSection, kUpdateStep, "0");
  int32_t step = 0;
  // A failed read and a malformed number both end as 0, which callers cannot tell from a stored
  // kStepNone.
  if (!text || !TryParseInteger(*text, step)) return 0;
  return step;
}

void TParameterFile::WriteUpdateStep(const TSerialNum& serial, int step) const {
  WriteProfileString(PathFor(serial), kSection, kUpdateStep, std::to_string(step));
}

bool TParameterFile::WriteDoNotStoreParameters(const TSerialNum& serial, bool doNotStore) const {
  return WriteProfileString(PathFor(serial), kSection, kDoNotStore, doNotStore ? "1" : "0");
}

std::optional<bool> TParameterFile::ReadDoNotStoreParameters(const TSerialNum& serial) const {
  auto text = ReadProfileString(PathFor(serial), kSection, kDoNotStore, "0");
  if (!text) return std::nullopt;
  // Only the exact text "1" is true; "true" or "01" reads as false.
  return *text == "1";
}

bool TParameterFile::WriteCalibration(const TSerialNum& serial, const TCalibrationBytes& block) const {
  std::string hex;
  // Padding to two digits keeps byte i at position 2 * i: 5 becomes "05".
  for (uint8_t b : block) hex += fmt::format("{:02X}", b);
  return WriteProfileString(PathFor(serial), kSection, kCalibration, hex);
}

std::optional<TCalibrationBytes> TParameterFile::ReadCalibration(const TSerialNum& serial) const {
  auto text = ReadProfileString(PathFor(serial), kSection, kCalibration, "");
  // With exactly 40 characters, the highest index used below, 2 * 19 + 1 = 39, stays inside the
  // text.
  if (!text || text->size() != 2 * sizeof(TCalibrationBytes)) return std::nullopt;
  TCalibrationBytes block{};
  for (size_t i = 0; i < block.size(); ++i) {
    int high = HexValue((*text)[2 * i]), low = HexValue((*text)[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "A3" gives 10 * 16 + 3 = 163.
    block[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return block;
}

}  // namespace tirlo
