#pragma once
// The maker's signing key: an ECDSA P-256 key pair. The private key lives
// only in a file the maker keeps offline (PEM, readable by its owner only);
// the public key file holds the 130 hexadecimal digits that a build lists
// in its trusted keys. Signing is the system's: libcrypto on Linux; the
// Windows build cannot sign (openssl/, win32/). Errors throw TToolError.
#include <span>
#include <string>

#include "firmware/signature_crypto.h"

namespace tirlo::fwtool {

void MakeSigningKey(const std::string& privateFile, const std::string& publicFile, bool force);
// The public key of the private key file.
TPublicKey SigningPublicKey(const std::string& privateFile);
TSignatureValue SignWithKeyFile(const std::string& privateFile, std::span<const uint8_t> message);

}  // namespace tirlo::fwtool
