// The signing key through libcrypto: the private key as PKCS #8 PEM, the
// signature converted from DER to r || s.
#include "signing_key.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "firmware/set_manifest.h"
#include "tool_files.h"

namespace tirlo::fwtool {
namespace {

// One overload per handle type lets a single TOwned release them all. unique_ptr skips the deleter
// for a null pointer, so a failed call may be stored and tested afterwards. The result of fclose
// is dropped here, so a writer has to fflush and check before the file goes out of scope.
struct TFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

// EVP_PKEY_is_a tells only the key family, so an EC key of another size gets through here; both
// callers pass the key on to PublicKeyOf, which checks the length of its point.
TOwned<EVP_PKEY> LoadPrivateKey(const std::string& path) {
  TOwned<FILE> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw TToolError("cannot open " + path);
  TOwned<EVP_PKEY> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) throw TToolError(path + " is no P-256 private key file");
  return key;
}

TPublicKey PublicKeyOf(EVP_PKEY* key) {
  TPublicKey point{};
  size_t size = 0;
  // An uncompressed P-256 point is the byte 0x04, then X and Y of 32 bytes each, 65 in all. A
  // P-384 point needs 97 bytes and does not fit the buffer, and a compressed one has 33 and fails
  // the size test.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &size) != 1 ||
      size != point.size() || point[0] != 0x04)
    throw TToolError("the key is no uncompressed P-256 key");
  return point;
}

// A new file only its owner may read; false when it exists.
TOwned<FILE> CreatePrivateFile(const std::string& path) {
  // With "x" fopen fails on an existing file instead of truncating it; any other open failure,
  // such as a missing folder, gives null as well.
  TOwned<FILE> file(std::fopen(path.c_str(), "wbx"));
  if (!file) return nullptr;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return file;
}

}  // namespace

void MakeSigningKey(const std::string& privateFile, const std::string& publicFile, bool force) {
  if (!force && (std::filesystem::exists(privateFile) || std::filesystem::exists(publicFile)))
    throw TToolError("the key files exist; give --force to replace them");
  // CreatePrivateFile refuses an existing file, so a forced run has to remove the old one first.
  // The public file needs no such step, as WriteWholeFile truncates it.
  if (force) std::filesystem::remove(privateFile);
  TOwned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) throw TToolError("libcrypto cannot make a P-256 key");
  TOwned<FILE> file = CreatePrivateFile(privateFile);
  if (!file) throw TToolError("cannot create " + privateFile);
  // No cipher is given, so the PEM is written unencrypted. The fflush brings out late write
  // errors, such as a full disk, while they can still be reported.
  if (PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fflush(file.get()) != 0)
    throw TToolError("cannot write " + privateFile);
  const std::string text = HexText(PublicKeyOf(key.get())) + "\n";
  WriteWholeFile(publicFile, text.data(), text.size());
}

TPublicKey SigningPublicKey(const std::string& privateFile) { return PublicKeyOf(LoadPrivateKey(privateFile).get()); }

TSignatureValue SignWithKeyFile(const std::string& privateFile, std::span<const uint8_t> message) {
  TOwned<EVP_PKEY> key = LoadPrivateKey(privateFile);
  // Called for its check alone: it throws unless the point has P-256's length, on which the buffer
  // and the 32-byte halves below rely.
  PublicKeyOf(key.get());
  TOwned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  // The longest DER signature for P-256 is 72 bytes: 2 for the sequence header and twice 2 + 33
  // for r and s, each with a possible leading zero.
  unsigned char der[80];
  size_t size = sizeof der;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), der, &size, message.data(), message.size()) != 1)
    throw TToolError("libcrypto cannot sign");
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der;
  TOwned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
  TSignatureValue value{};
  // DER drops leading zeros, so r or s may be shorter than 32 bytes. BN_bn2binpad pads on the
  // left, a 31-byte r becoming 00 and its 31 bytes, and returns -1 if the number does not fit.
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), value.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), value.data() + 32, 32) != 32)
    throw TToolError("libcrypto made a signature of another form");
  return value;
}

}  // namespace tirlo::fwtool
