#pragma once
// The operating system's cryptographically secure random source.
#include <cstdint>
#include <span>

namespace tirlo {

// Fills `out` with secure random bytes. Any thread; may block briefly at boot
// until the kernel's pool is ready. False when the source fails.
bool SecureRandomBytes(std::span<uint8_t> out);

}  // namespace tirlo
