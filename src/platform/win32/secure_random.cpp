/*
 * Fills a caller's buffer from the system's random generator; false means the buffer may be only
 * partly filled.
 */
#include "platform/secure_random.h"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <algorithm>

namespace tirlo {

bool SecureRandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // The call takes a 32-bit length, so 3 GiB goes as three pieces of 2^30 bytes.
    ULONG n = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += n;
  }
  return true;
}

}  // namespace tirlo
