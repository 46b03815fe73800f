// The side-file lock with LockFileEx on its first byte: it belongs to the
// handle, so two handles conflict even in one process, and it goes with
// the process. The file is shared for reading, writing and deleting, so the
// lock alone decides who waits; the wait tries again every few milliseconds
// until the patience runs out.
#include "platform/file_lock.h"

#include <windows.h>

namespace tirlo {

TFileLock::TFileLock(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  fHandle = reinterpret_cast<std::intptr_t>(handle);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      fHeld = true;
      return;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    Sleep(2);
  }
}

TFileLock::~TFileLock() {
  if (fHandle == -1) return;
  HANDLE handle = reinterpret_cast<HANDLE>(fHandle);
  if (fHeld) {
    OVERLAPPED at{};
    UnlockFileEx(handle, 0, 1, 0, &at);
  }
  CloseHandle(handle);
}

}  // namespace tirlo
