#pragma once
// A 128-bit interface class identifier in the Windows GUID layout.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirlo {

struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  friend bool operator==(const TGuid&, const TGuid&) = default;

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
  std::string ToString() const;
  // Reads the form above, with or without braces, any letter case.
  static std::optional<TGuid> FromString(std::string_view text);
};

}  // namespace tirlo
