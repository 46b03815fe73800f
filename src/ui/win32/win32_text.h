#pragma once
// The updater's texts are UTF-8; the window's controls take UTF-16.
#include <string>
#include <string_view>

namespace tirlo {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace tirlo
