// Initialisation files through the system's own service
// (GetPrivateProfileString / WritePrivateProfileString). A write works on a
// copy beside the file and then moves the copy over it, so that a crash
// never leaves a half-written file.
#include <windows.h>
// After windows.h, whose WriteProfileString macro it undoes:
#include "platform/profile_file.h"
#include "platform/win32/win32_durable_file.h"
#include "platform/win32/win32_text.h"

namespace tirlo {
namespace {

enum class TFileState { Missing, Readable, Unreadable };

// The service reads a missing or unreadable file as empty; the seam tells
// them apart. Anything but a regular file (a folder, say) is unreadable.
TFileState State(const std::filesystem::path& file) {
  DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TFileState::Missing
                                                                           : TFileState::Unreadable;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TFileState::Unreadable;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return TFileState::Unreadable;
  CloseHandle(handle);
  return TFileState::Readable;
}

// The service looks for a file named without a folder in the Windows folder.
std::filesystem::path Absolute(const std::filesystem::path& file) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute;
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key, std::string_view fallback) {
  const auto path = Absolute(file);
  switch (State(path)) {
    case TFileState::Missing: return std::string(fallback);
    case TFileState::Unreadable: return std::nullopt;
    case TFileState::Readable: break;
  }
  const std::wstring s = WideFromNarrow(section), k = WideFromNarrow(key), f = WideFromNarrow(fallback);
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringW(s.c_str(), k.c_str(), f.c_str(), value.data(),
                                       static_cast<DWORD>(value.size()), path.c_str());
    if (n + 1 < value.size()) {  // a value that fills the buffer may have been cut
      value.resize(n);
      return NarrowFromWide(value);
    }
    value.resize(value.size() * 2);
  }
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  const auto path = Absolute(file);
  std::filesystem::path temp = path;
  temp += ".tmp";
  switch (State(path)) {
    case TFileState::Unreadable: return false;
    case TFileState::Missing: DeleteFileW(temp.c_str()); break;
    case TFileState::Readable:
      if (!CopyFileW(path.c_str(), temp.c_str(), FALSE)) return false;
      break;
  }
  if (!WritePrivateProfileStringW(WideFromNarrow(section).c_str(), WideFromNarrow(key).c_str(),
                                  WideFromNarrow(value).c_str(), temp.c_str())) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return MoveOverDurably(temp, path);
}

}  // namespace tirlo
