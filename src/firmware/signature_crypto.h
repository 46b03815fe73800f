#pragma once
// The signature check of published firmware sets: SHA-256 and ECDSA P-256
// verification with the system's own crypto, implemented once per system
// (openssl/ with libcrypto, win32/ with CNG). Keys and signatures are kept
// in the forms both take without conversion: the public key as the 65-byte
// uncompressed point (0x04, X, Y), the signature as r and s, 32 bytes each.
// Any thread; no state.
#include <array>
#include <cstdint>
#include <span>

namespace tirlo {

using TSha256 = std::array<uint8_t, 32>;
using TPublicKey = std::array<uint8_t, 65>;
using TSignatureValue = std::array<uint8_t, 64>;

TSha256 Sha256(std::span<const uint8_t> bytes);

// True when signature is key's ECDSA P-256 signature of the SHA-256 of
// message. False for a wrong signature, a key that is no point of the curve,
// or any failure of the system's crypto.
bool VerifyP256(const TPublicKey& key, std::span<const uint8_t> message, const TSignatureValue& signature);

}  // namespace tirlo
