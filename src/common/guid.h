#pragma once
// A GUID in its usual 16-byte layout: a 32-bit, two 16-bit little-endian parts,
// then 8 bytes. Used for file kinds and device interface classes.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirlo {

// Files and devices carry GUIDs in this layout, little-endian; the program
// keeps them in host order.
static_assert(std::endian::native == std::endian::little, "GUIDs are kept in their little-endian layout");

#pragma pack(push, 1)
struct TGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  bool IsNull() const { return *this == TGUID{}; }
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
  std::string ToString() const;
  // Parses the text form, with or without braces; nothing when malformed.
  static std::optional<TGUID> Parse(std::string_view text);

  friend bool operator==(const TGUID&, const TGUID&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TGUID) == 16);

// A GUID written as a literal in the code; the text must be well formed.
TGUID GuidFromText(std::string_view text);

}  // namespace tirlo
