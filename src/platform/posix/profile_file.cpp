#include "platform/profile_file.h"

// Narrow strings only: the files hold plain text in the system code page.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the packaged header carries the template bodies behind this
#include <SimpleIni.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/durable_file.h"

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
  return ReplaceFileDurably(file, text);
}

}  // namespace tirlo
