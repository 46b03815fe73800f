#pragma once
// libgcrypt's GOST 28147 in ECB mode, as an independent reference for the
// block transform; substitution tables are chosen by identifier.
#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <span>

#include "firmware/support/test_sbox.h"

namespace tirlo::test {

class TGcryptGost {
 public:
  TGcryptGost(std::span<const uint8_t, 32> key, const char* sboxOid) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    fOk = gcry_cipher_open(&fHandle, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
          gcry_cipher_ctl(fHandle, GCRYCTL_SET_SBOX, const_cast<char*>(sboxOid), 0) == 0 &&
          gcry_cipher_setkey(fHandle, key.data(), key.size()) == 0;
  }
  ~TGcryptGost() {
    if (fHandle) gcry_cipher_close(fHandle);
  }
  TGcryptGost(const TGcryptGost&) = delete;
  TGcryptGost& operator=(const TGcryptGost&) = delete;

  bool Ok() const { return fOk; }
  // ECB over whole 8-byte blocks.
  bool Encrypt(std::span<const uint8_t> in, std::span<uint8_t> out) {
    return gcry_cipher_encrypt(fHandle, out.data(), out.size(), in.data(), in.size()) == 0;
  }
  bool Decrypt(std::span<const uint8_t> in, std::span<uint8_t> out) {
    return gcry_cipher_decrypt(fHandle, out.data(), out.size(), in.data(), in.size()) == 0;
  }

 private:
  gcry_cipher_hd_t fHandle = nullptr;
  bool fOk = false;
};

}  // namespace tirlo::test
