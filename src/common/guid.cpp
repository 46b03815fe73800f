/*
 * Converts GUIDs between the 16-byte structure and their text form. Parse checks the length, the
 * dash positions and the characters of the whole text, then reads it group by group through
 * ParseHex. GuidFromText wraps Parse and turns a malformed text into an exception.
 */
#include "common/guid.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace tirlo {
namespace {

// from_chars stops quietly at the first character it cannot use, so the end pointer is compared as
// well.
bool ParseHex(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string TGUID::ToString() const {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", Data1,
                     Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5],
                     Data4[6], Data4[7]);
}

std::optional<TGUID> TGUID::Parse(std::string_view text) {
  // Braces are removed only as a pair; a single one fails the length test below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  // A dash inside a group passes here and is refused later by ParseHex.
  for (char c : text)
    if (c != '-' && !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  TGUID g;
  uint64_t v = 0;
  if (!ParseHex(text.substr(0, 8), v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!ParseHex(text.substr(9, 4), v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ParseHex(text.substr(14, 4), v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  // The last two groups are a byte sequence, so they are joined and read two digits at a time in
  // text order.
  std::string tail = std::string(text.substr(19, 4)) + std::string(text.substr(24, 12));
  for (size_t i = 0; i < 8; ++i) {
    if (!ParseHex(std::string_view(tail).substr(2 * i, 2), v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

TGUID GuidFromText(std::string_view text) {
  auto g = TGUID::Parse(text);
  if (!g) throw std::invalid_argument("malformed GUID literal");
  return *g;
}

}  // namespace tirlo
