#pragma once
// The last step of a durable file replacement, for writers that fill the
// temporary file themselves (the system's initialisation-file service).
#include <filesystem>

namespace tirlo {

// Flushes `temp` to the disk and moves it over `file` in one write-through
// step. False on failure, with `temp` removed and `file` untouched.
bool MoveOverDurably(const std::filesystem::path& temp, const std::filesystem::path& file);

}  // namespace tirlo
