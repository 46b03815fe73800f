/*
 * Moves whole files between disk and memory in binary mode, and turns command-line text into
 * numbers, cipher blocks and dates. Bad input and failed file access are thrown as TToolError with
 * the path or text at fault, while DateText answers an unusable date with a fixed text. ParseBlock
 * and BlockText mirror each other byte for byte, as ParseDate and DateText do through one shared
 * day offset.
 */
#include "tool_files.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tirlo::fwtool {

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TToolError("cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TToolError("cannot read " + path);
  return bytes;
}

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffer, so the one test below covers a failed open, write and flush alike.
  out.close();
  if (!out) throw TToolError("cannot write " + path);
}

uint16_t ParseHex16(const std::string& text, const char* what) {
  std::string_view digits = text;
  // from_chars takes no 0x prefix in base 16, so it is cut off first.
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // Refuses "0x" alone (no digits left), "1F0G" (parsing stops early), "12345" (above 0xFFFF) and
  // digits that overflow unsigned (ec is set).
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 0xFFFF)
    throw TToolError(fmt::format("{}: '{}' is not a 16-bit hexadecimal number", what, text));
  return static_cast<uint16_t>(value);
}

TGOSTDataBlock ParseBlock(const std::string& text) {
  if (text.size() != 16) throw TToolError("synchronisation block: give 16 hexadecimal digits");
  uint8_t bytes[8];
  for (size_t i = 0; i < 8; ++i) {
    auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
    // The end test catches a pair such as "1G", where from_chars reads the 1 and stops without an
    // error.
    if (ec != std::errc() || end != text.data() + 2 * i + 2)
      throw TToolError("synchronisation block: '" + text + "' is not hexadecimal");
  }
  TGOSTDataBlock block;
  std::memcpy(&block, bytes, 8);
  return block;
}

std::string BlockText(const TGOSTDataBlock& block) {
  uint8_t bytes[8];
  std::memcpy(bytes, &block, 8);
  std::string text;
  for (uint8_t b : bytes) text += fmt::format("{:02X}", b);
  return text;
}

namespace {
constexpr int kDaysFrom1899To1970 = 25569;
}

double ParseDate(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Fields not read stay 0, so a date alone means midnight. Only 3 or 6 fields are accepted; a
  // time without its seconds gives 5 and is refused.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s);
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if ((n != 3 && n != 6) || !ymd.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
    throw TToolError("date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, not '" + text + "'");
  const int days = static_cast<int>(sys_days(ymd).time_since_epoch().count()) + kDaysFrom1899To1970;
  // 1970-01-02T12:00:00 gives 1 + 25569 + 0.5 = 25570.5.
  return days + (h * 3600 + mi * 60 + s) / 86400.0;
}

std::string DateText(double date) {
  // NaN would pass both range comparisons, hence the isfinite test before llround.
  if (!std::isfinite(date) || date < -693593 || date > 2958466) return "(invalid date)";
  using namespace std::chrono;
  const long long total = std::llround(date * 86400.0);
  // Integer division rounds toward zero, but the day must round down to keep the seconds within 0
  // to 86399. For -0.25, total is -21600, whole is -1 and seconds is 64800: 18:00 on 1899-12-29.
  const long long whole = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  const long long seconds = total - whole * 86400;
  const year_month_day ymd{sys_days(days(whole - kDaysFrom1899To1970))};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace tirlo::fwtool
