// The side-file lock with flock: it belongs to the open file, so two
// descriptors conflict even in one process, and it goes with the process.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tirlo {

TFileLock::TFileLock(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  fHandle = fd;
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  fHeld = result == 0;
}

TFileLock::~TFileLock() {
  if (fHandle < 0) return;
  int fd = static_cast<int>(fHandle);
  if (fHeld) ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace tirlo
