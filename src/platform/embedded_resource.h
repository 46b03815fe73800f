#pragma once
// Resources linked into a program (the Windows build reads RCDATA resources by
// the same names). A program links a resource with tirlo_embed_resource() in
// CMake; the generated file registers it at static initialisation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tirlo {

struct TEmbeddedResourceRegistration {
  TEmbeddedResourceRegistration(const char* name, const unsigned char* data, std::size_t size);
};

// The bytes of the resource `name`, or nothing when the program carries none.
// Any thread; never blocks.
std::optional<std::span<const uint8_t>> FindEmbeddedResource(std::string_view name);

}  // namespace tirlo
