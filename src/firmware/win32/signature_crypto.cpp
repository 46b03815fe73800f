// The signature check through CNG (bcrypt). CNG takes the public key as an
// ECC public blob (its header, then X and Y) and the signature as r || s.
#include "firmware/signature_crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tirlo {
namespace {

// An NTSTATUS is negative for warnings and errors, so success and informational codes both pass.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// Owns one algorithm provider and closes it on leaving scope. A failed open leaves a null handle,
// so callers test Get() before use. Copying is barred because two owners would close the same
// handle twice.
class TAlgorithm {
 public:
  explicit TAlgorithm(LPCWSTR name) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&fHandle, name, nullptr, 0))) fHandle = nullptr;
  }
  ~TAlgorithm() {
    if (fHandle) BCryptCloseAlgorithmProvider(fHandle, 0);
  }
  TAlgorithm(const TAlgorithm&) = delete;
  TAlgorithm& operator=(const TAlgorithm&) = delete;
  BCRYPT_ALG_HANDLE Get() const { return fHandle; }

 private:
  BCRYPT_ALG_HANDLE fHandle = nullptr;
};

}  // namespace

TSha256 Sha256(std::span<const uint8_t> bytes) {
  TSha256 digest{};
  TAlgorithm sha(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!sha.Get() || !Succeeded(BCryptCreateHash(sha.Get(), &hash, nullptr, 0, nullptr, 0, 0))) return digest;
  // BCryptHashData takes at most 4 GiB per call.
  for (size_t done = 0; done < bytes.size();) {
    // Pieces of at most 1 GiB fit a ULONG, so the cast loses nothing: 2.5 GiB goes in three calls
    // of 1, 1 and 0.5 GiB.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
    BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + done), piece, 0);
    done += piece;
  }
  BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // The hash goes before its provider, which closes when sha leaves scope at the return.
  BCryptDestroyHash(hash);
  return digest;
}

bool VerifyP256(const TPublicKey& key, std::span<const uint8_t> message, const TSignatureValue& signature) {
  // 0x04 marks an uncompressed point, with X and Y following in full; other encodings are turned
  // down.
  if (key[0] != 0x04) return false;
  TAlgorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!ecdsa.Get()) return false;
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  // The marker byte is dropped, since the blob wants only the 32 bytes of X and the 32 of Y after
  // its header.
  std::memcpy(blob.data() + sizeof header, key.data() + 1, 64);
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!Succeeded(BCryptImportKeyPair(ecdsa.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                                     static_cast<ULONG>(blob.size()), 0)))
    return false;
  TSha256 digest = Sha256(message);
  // CNG takes the signature through a non-const pointer, so it gets a copy.
  TSignatureValue value = signature;
  const NTSTATUS status = BCryptVerifySignature(handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                value.data(), static_cast<ULONG>(value.size()), 0);
  // The key is released before the status is judged, so a match and a mismatch both free it.
  BCryptDestroyKey(handle);
  return Succeeded(status);
}

}  // namespace tirlo
