#pragma once
// Replacing a small file, or adding to a journal, so that a crash or a
// power cut never leaves it damaged.
#include <filesystem>
#include <string_view>

namespace tirlo {

// Replaces `file` (or creates it; not its folder) with `text` in one step:
// the text goes to a temporary file beside it ("<name>.<process>-<count>.tmp",
// its own, so that replacements by several threads or processes never
// share one), is flushed to the disk and then renamed over the old file, so
// what is left is either the old or the new file; of replacements at the
// same time, the last rename wins. Calling thread; blocks for the file
// access. False on failure, with the temporary file removed and the old
// file untouched.
bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view text);

// Appends `text` to the end of `file` (created when missing; not its folder)
// in one write and flushes it to the disk before returning, so that what
// was appended survives a crash or a power cut. Other processes may append
// to the same file meanwhile: each call's text goes in one write. A crash
// during the call may leave a part of `text` at the end. Calling thread;
// blocks for the file access. False on failure.
bool AppendFileDurably(const std::filesystem::path& file, std::string_view text);

}  // namespace tirlo
