// Durable file replacement with POSIX calls: write, fsync, rename, and an
// fsync of the folder so that the rename itself survives a power cut; and
// durable appends: O_APPEND, one write, fsync.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

namespace tirlo {
namespace {

// Writes `text` to the file `flags` open and flushes it to the disk.
bool WriteDurably(const std::filesystem::path& path, std::string_view text, int flags = O_TRUNC) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The folder's entries are flushed, so a file created or renamed in it stays.
void SyncFolder(const std::filesystem::path& file) {
  if (int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// "<name>.<process>-<count>.tmp": no other writer, in this process or
// another, uses it at the same time. One left by a crashed process is
// truncated if its number comes round again.
std::filesystem::path TempFileBeside(const std::filesystem::path& file) {
  static std::atomic<unsigned> count{0};
  std::filesystem::path temp = file;
  temp += "." + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".tmp";
  return temp;
}

}  // namespace

bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = TempFileBeside(file);
  std::error_code ec;
  if (!WriteDurably(temp, text)) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  SyncFolder(file);
  return true;
}

// O_APPEND puts each write at the end, whoever else appends; a journal
// record is small enough to go in the first write.
bool AppendFileDurably(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  bool created = !std::filesystem::exists(file, ec);
  if (!WriteDurably(file, text, O_APPEND)) return false;
  if (created) SyncFolder(file);
  return true;
}

}  // namespace tirlo
