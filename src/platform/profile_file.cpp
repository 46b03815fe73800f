#include "platform/profile_file.h"

// Narrow strings only: the files hold plain text in the system code page.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <system_error>

namespace tirlo {
namespace {

// Loads `file` into `ini`: true when it was read or does not exist.
bool Load(CSimpleIniA& ini, const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return !ec;
  return ini.LoadFile(file.c_str()) >= 0;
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
  if (!Load(ini, file)) return false;
  std::string s(section), k(key), v(value);
  if (ini.SetValue(s.c_str(), k.c_str(), v.c_str()) < 0) return false;
  return ini.SaveFile(file.c_str()) >= 0;
}

}  // namespace tirlo
