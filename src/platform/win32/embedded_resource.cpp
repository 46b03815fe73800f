// Resources on Windows: RCDATA resources of the program, found by name
// ("FWCOLLECTION"), and resources a program registers in its code.
#include "platform/embedded_resource.h"

#include <windows.h>

#include <map>
#include <string>

#include "platform/win32/win32_text.h"

namespace tirlo {
namespace {

std::map<std::string, std::span<const uint8_t>, std::less<>>& Registry() {
  static std::map<std::string, std::span<const uint8_t>, std::less<>> registry;
  return registry;
}

// RT_RCDATA (10), named as the "W" functions take it. A loaded resource
// stays mapped for the life of the program.
std::optional<std::span<const uint8_t>> FindRcData(std::string_view name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, WideFromNarrow(name).c_str(), MAKEINTRESOURCEW(10));
  if (!info) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data), SizeofResource(module, info));
}

}  // namespace

TEmbeddedResourceRegistration::TEmbeddedResourceRegistration(const char* name, const unsigned char* data,
                                                             std::size_t size) {
  Registry()[name] = std::span<const uint8_t>(data, size);
}

std::optional<std::span<const uint8_t>> FindEmbeddedResource(std::string_view name) {
  auto it = Registry().find(name);
  if (it != Registry().end()) return it->second;
  return FindRcData(name);
}

}  // namespace tirlo
