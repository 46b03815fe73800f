/*
 * Maps resource names to byte ranges: registration objects add entries, and a lookup returns a
 * view of the registered bytes without copying them.
 */
#include "platform/embedded_resource.h"

#include <map>
#include <string>

namespace tirlo {
namespace {

// Built on the first call, so a registration made during static initialisation finds the map ready
// in whatever order source files are initialised.
std::map<std::string, std::span<const uint8_t>, std::less<>>& Registry() {
  static std::map<std::string, std::span<const uint8_t>, std::less<>> registry;
  return registry;
}

}  // namespace

TEmbeddedResourceRegistration::TEmbeddedResourceRegistration(const char* name,
                                                             const unsigned char* data,
                                                             std::size_t size) {
  Registry()[name] = std::span<const uint8_t>(data, size);
}

std::optional<std::span<const uint8_t>> FindEmbeddedResource(std::string_view name) {
  auto it = Registry().find(name);
  if (it == Registry().end()) return std::nullopt;
  return it->second;
}

}  // namespace tirlo
