// The signature check through OpenSSL's libcrypto. libcrypto takes the
// signature DER-encoded: r and s are wrapped with ECDSA_SIG before checking.
#include "firmware/signature_crypto.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace tirlo {
namespace {

// One deleter for every libcrypto type held here: the pointer type picks the overload, so TOwned
// frees each object with its own function.
struct TFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

// Null when libcrypto refuses the key. The parameters hold pointers to group and point rather than
// copies, so both must live until EVP_PKEY_fromdata returns; point is a copy because the parameter
// constructor wants a non-const pointer.
TOwned<EVP_PKEY> ImportPublicKey(const TPublicKey& key) {
  TOwned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  TPublicKey point = key;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return TOwned<EVP_PKEY>(pkey);
}

// r || s as DER; empty when either is not a number libcrypto takes.
std::vector<unsigned char> DerSignature(const TSignatureValue& signature) {
  TOwned<ECDSA_SIG> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On failure they still belong to this
  // function and are freed here (BN_free accepts null); after success sig frees them.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // A null der makes i2d_ECDSA_SIG allocate the buffer itself, which is why it goes back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_ECDSA_SIG(sig.get(), &der);
  if (size <= 0) return {};
  TOwned<unsigned char> owned(der);
  return std::vector<unsigned char>(der, der + size);
}

}  // namespace

TSha256 Sha256(std::span<const uint8_t> bytes) {
  TSha256 digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

// Takes the message itself, not its digest, since EVP_DigestVerify does the hashing. That call
// gives 1 for a match, 0 for a mismatch and may be negative on an error, so only a comparison with
// 1 is right.
bool VerifyP256(const TPublicKey& key, std::span<const uint8_t> message, const TSignatureValue& signature) {
  TOwned<EVP_PKEY> pkey = ImportPublicKey(key);
  const std::vector<unsigned char> der = DerSignature(signature);
  TOwned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  if (!pkey || der.empty() || !md) return false;
  if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

}  // namespace tirlo
