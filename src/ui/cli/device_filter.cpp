#include "ui/cli/device_filter.h"

#include <algorithm>
#include <vector>

namespace tirlo {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class TListedPaths : public TDeviceInterfaceList {
 public:
  explicit TListedPaths(std::vector<std::string> paths) : fPaths(std::move(paths)) {}
  uint32_t InterfacePath(uint32_t index, std::string& path) const override {
    if (index >= fPaths.size()) return 259;  // ERROR_NO_MORE_ITEMS
    path = fPaths[index];
    return 0;
  }

 private:
  std::vector<std::string> fPaths;
};

}  // namespace

TFilteredDeviceSystem::TFilteredDeviceSystem(TDeviceSystem& inner, const std::set<std::string>& hiddenPaths)
    : fInner(inner) {
  for (const std::string& path : hiddenPaths) fHidden.insert(Lower(path));
}

std::unique_ptr<TDeviceInterfaceList> TFilteredDeviceSystem::GetClassDevices(const TGUID& interfaceClass,
                                                                             uint32_t& error) {
  auto list = fInner.GetClassDevices(interfaceClass, error);
  if (!list) return list;
  std::vector<std::string> shown;
  std::string path;
  for (uint32_t i = 0; list->InterfacePath(i, path) == 0; ++i) {
    if (!fHidden.contains(Lower(path))) shown.push_back(path);
  }
  return std::make_unique<TListedPaths>(std::move(shown));
}

}  // namespace tirlo
