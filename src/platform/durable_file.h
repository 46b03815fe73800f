#pragma once
// Replacing a small file so that a crash or a power cut never leaves it
// damaged.
#include <filesystem>
#include <string_view>

namespace tirlo {

// Replaces `file` (or creates it; not its folder) with `text` in one step:
// the text goes to "<name>.tmp" beside it, is flushed to the disk and then
// renamed over the old file, so what is left is either the old or the new
// file. Calling thread; blocks for the file access. False on failure, with
// the temporary file removed and the old file untouched.
bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view text);

}  // namespace tirlo
