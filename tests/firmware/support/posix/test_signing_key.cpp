// TEST ONLY: the test key through libcrypto.
#include "firmware/support/test_signing_key.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace tirlo::test {

struct TTestSigningKey::TImpl {
  EVP_PKEY* Key = nullptr;
};

TTestSigningKey::TTestSigningKey() : fImpl(std::make_unique<TImpl>()) {
  fImpl->Key = EVP_EC_gen("P-256");
  size_t size = 0;
  // The size check makes sure that the exported point fills fPublic exactly.
  if (!fImpl->Key || EVP_PKEY_get_octet_string_param(fImpl->Key, OSSL_PKEY_PARAM_PUB_KEY, fPublic.data(),
                                                     fPublic.size(), &size) != 1 || size != fPublic.size())
    throw std::runtime_error("cannot make a test key");
}

TTestSigningKey::~TTestSigningKey() { EVP_PKEY_free(fImpl->Key); }

// The message is hashed here with SHA-256, so callers pass the message itself and not a digest.
TSignatureValue TTestSigningKey::Sign(std::span<const uint8_t> message) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // A DER signature for P-256 takes at most 72 bytes: 2 for the sequence and twice 2 + 33 for the
  // integers.
  unsigned char der[80];
  size_t size = sizeof der;
  const bool signed_ = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, fImpl->Key) == 1 &&
                       EVP_DigestSign(md, der, &size, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!signed_) throw std::runtime_error("cannot sign with the test key");
  const unsigned char* p = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size));
  TSignatureValue value{};
  // DER drops the leading zeros of r and s, so each is padded back to 32 bytes: a 31-byte r gets
  // one zero in front, and s still begins at byte 32.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), value.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), value.data() + 32, 32);
  ECDSA_SIG_free(sig);
  return value;
}

}  // namespace tirlo::test
