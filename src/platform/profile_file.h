#pragma once
// Initialisation (ini) files: sections in square brackets, key=value lines.
// Each call opens the file, does its one read or write and closes it again,
// like GetPrivateProfileString / WritePrivateProfileString. Calling thread;
// blocks for the file access.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// <windows.h> makes WriteProfileString a macro; the seam's function keeps its name.
#ifdef WriteProfileString
#undef WriteProfileString
#endif

namespace tirlo {

// The value of `key` in `section`; `fallback` when the file or the entry is
// missing. Nothing when the file exists but cannot be read.
// Writes replace the file in one step (a temporary file beside it, flushed,
// then renamed over it), so a crash never leaves a damaged file.
std::optional<std::string> ReadProfileString(const std::filesystem::path& file,
                                             std::string_view section, std::string_view key,
                                             std::string_view fallback);

// Sets `key` in `section`, creating the file (not its folder) and the section
// when needed, and keeping the other entries. False when the file cannot be
// read or written.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

}  // namespace tirlo
