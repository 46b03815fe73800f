#pragma once
// Text between the seam's narrow strings (the system code page, as the
// Windows "A" functions take them) and the wide strings of the "W" functions.
#include <string>
#include <string_view>

namespace tirlo {

std::wstring WideFromNarrow(std::string_view text);
std::string NarrowFromWide(std::wstring_view text);

}  // namespace tirlo
