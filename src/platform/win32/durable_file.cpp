// Durable file replacement on Windows: the text goes to a temporary file
// that is flushed to the disk, then moved over the old file with a
// write-through move, so the move itself is on the disk when it returns.
// Appends go to a file opened for appending only, flushed before the call
// returns.
#include "platform/durable_file.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32/win32_durable_file.h"

namespace tirlo {
namespace {

bool WriteDurably(const std::filesystem::path& path, std::string_view text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(file);
  return CloseHandle(file) && ok;
}

// "<name>.<process>-<count>.tmp": no other writer, in this process or
// another, uses it at the same time. One left by a crashed process is
// overwritten if its number comes round again.
std::filesystem::path TempFileBeside(const std::filesystem::path& file) {
  static std::atomic<unsigned> count{0};
  std::filesystem::path temp = file;
  temp += "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) + ".tmp";
  return temp;
}

}  // namespace

bool MoveOverDurably(const std::filesystem::path& temp, const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  ok = ok && MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = TempFileBeside(file);
  if (!WriteDurably(temp, text)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return MoveOverDurably(temp, file);
}

// FILE_APPEND_DATA alone puts each write at the end, whoever else appends;
// readers, other appenders and a compaction's rename are not locked out.
bool AppendFileDurably(const std::filesystem::path& file, std::string_view text) {
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(handle);
  return CloseHandle(handle) && ok;
}

}  // namespace tirlo
