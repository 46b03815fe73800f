/*
 * Converts between the system code page and UTF-16 with two system calls each way, the first for
 * the length and the second to fill a string of that size.
 */
#include "platform/win32/win32_text.h"

#include <windows.h>

namespace tirlo {

std::wstring WideFromNarrow(std::string_view text) {
  if (text.empty()) return {};
  // The length is passed, so no terminator is counted: three ASCII characters give n = 3. A failed
  // call gives 0, and so an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string NarrowFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace tirlo
