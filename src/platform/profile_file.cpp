#include "platform/profile_file.h"

// Narrow strings only: the files hold plain text in the system code page.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the packaged header carries the template bodies behind this
#include <SimpleIni.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace tirlo {
namespace {

// Loads `file` into `ini`: true when it was read or does not exist.
// Anything but a regular file (a folder, say) counts as unreadable.
bool Load(CSimpleIniA& ini, const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (ec || status.type() != std::filesystem::file_type::regular) return false;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return false;
  return ini.LoadData(text) >= 0;
}

// Writes `text` to `path` and flushes it to the disk.
bool WriteDurably(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

// Replaces `file` in one step: the new content goes to "<name>.tmp" beside
// it, which is then renamed over the old file, so a crash leaves either the
// old or the new file, never a damaged one.
bool ReplaceFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path temp = file;
  temp += ".tmp";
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
  if (int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key, std::string_view fallback) {
  CSimpleIniA ini;
  if (!Load(ini, file)) return std::nullopt;
  std::string s(section), k(key), f(fallback);
  return std::string(ini.GetValue(s.c_str(), k.c_str(), f.c_str()));
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  CSimpleIniA ini;
  ini.SetSpaces(false);  // "Key=Value", as the Windows service writes it
  if (!Load(ini, file)) return false;
  std::string s(section), k(key), v(value);
  if (ini.SetValue(s.c_str(), k.c_str(), v.c_str()) < 0) return false;
  std::string text;
  if (ini.Save(text) < 0) return false;
  return ReplaceFile(file, text);
}

}  // namespace tirlo
