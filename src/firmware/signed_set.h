#pragma once
// Checks of a published firmware set: the manifest's signature by one of the
// trusted keys (before the manifest is read), then the set file against the
// manifest (size, SHA-256, set format, the images it lists). Each check
// throws TFirmwareError with a message that names what is wrong.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/set_manifest.h"
#include "firmware/signature_crypto.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo {

// How a signature names its key: the SHA-256 of the 65-byte public key.
TSha256 KeyId(const TPublicKey& key);
// A public key written as 130 hexadecimal digits (the uncompressed point).
std::optional<TPublicKey> ParsePublicKey(std::string_view hex);

// The keys this build trusts (the build setting TIRLO_TRUSTED_KEYS_FILE).
std::vector<TPublicKey> BuiltInTrustedKeys();
// A file of public keys, one a line in hexadecimal, # comments; throws
// TFirmwareError naming a line that is no key.
std::vector<TPublicKey> ParsePublicKeys(std::string_view text);

// Verifies the signature file's signature of the manifest's exact bytes with
// the trusted key it names, then reads the manifest.
TSetManifest VerifiedManifest(std::span<const uint8_t> manifest, std::span<const uint8_t> signature,
                              std::span<const TPublicKey> trustedKeys);

// Reads the set file into `set` after checking its size and SHA-256 against
// the manifest; every image must be valid and the images must be those the
// manifest lists, in its order.
void ReadSignedSet(const TSetManifest& manifest, std::span<const uint8_t> bytes, TTirloUsbFirmwareCollection& set);

}  // namespace tirlo
