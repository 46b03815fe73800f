// The side-file lock with flock: it belongs to the open file, so two
// descriptors conflict even in one process, and it goes with the process.
// flock has no time limit of its own: the wait tries again every few
// milliseconds until the patience runs out.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tirlo {

TFileLock::TFileLock(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  fHandle = fd;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fHeld = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TFileLock::~TFileLock() {
  if (fHandle < 0) return;
  int fd = static_cast<int>(fHandle);
  if (fHeld) ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace tirlo
