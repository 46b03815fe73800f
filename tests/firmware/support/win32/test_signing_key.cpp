// TEST ONLY: the test key through CNG.
#include "firmware/support/test_signing_key.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace tirlo::test {

struct TTestSigningKey::TImpl {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_KEY_HANDLE Key = nullptr;
};

TTestSigningKey::TTestSigningKey() : fImpl(std::make_unique<TImpl>()) {
  // The exported blob is a header followed by X and Y, 32 bytes each.
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG size = 0;
  // Failure statuses are negative, and the chain stops at the first one. The pair must be
  // finalized before it can be exported or used.
  if (BCryptOpenAlgorithmProvider(&fImpl->Algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptGenerateKeyPair(fImpl->Algorithm, &fImpl->Key, 256, 0) < 0 || BCryptFinalizeKeyPair(fImpl->Key, 0) < 0 ||
      BCryptExportKey(fImpl->Key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                      &size, 0) < 0)
    throw std::runtime_error("cannot make a test key");
  // 0x04 marks an uncompressed point, so fPublic holds 0x04, X and Y, 65 bytes in sum.
  fPublic[0] = 0x04;
  std::memcpy(fPublic.data() + 1, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
}

TTestSigningKey::~TTestSigningKey() {
  if (fImpl->Key) BCryptDestroyKey(fImpl->Key);
  if (fImpl->Algorithm) BCryptCloseAlgorithmProvider(fImpl->Algorithm, 0);
}

TSignatureValue TTestSigningKey::Sign(std::span<const uint8_t> message) const {
  // BCryptSignHash takes a digest, so the message is hashed first. For ECDSA it writes r and s
  // side by side, 32 bytes each, so there is no DER to unpack.
  TSha256 digest = Sha256(message);
  TSignatureValue value{};
  ULONG size = 0;
  if (BCryptSignHash(fImpl->Key, nullptr, digest.data(), static_cast<ULONG>(digest.size()), value.data(),
                     static_cast<ULONG>(value.size()), &size, 0) < 0)
    throw std::runtime_error("cannot sign with the test key");
  return value;
}

}  // namespace tirlo::test
