/*
 * Accepts a published firmware set in two stages, each of which throws TFirmwareError at the first
 * check that fails. VerifiedManifest picks the trusted key named by the signature, verifies the
 * manifest's bytes and only then parses them. ReadSignedSet takes that manifest as its yardstick,
 * so it must be given one that came through the first stage. The trusted keys come from the
 * built-in list or from a key file's text, both parsed by ParsePublicKey.
 */
#include "firmware/signed_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "firmware/firmware_error.h"
#include "firmware/trusted_keys.h"

namespace tirlo {

TSha256 KeyId(const TPublicKey& key) { return Sha256(key); }

std::optional<TPublicKey> ParsePublicKey(std::string_view hex) {
  TPublicKey key{};
  // Only the length, the digits and the leading 04 are checked here; whether X and Y lie on the
  // curve shows later, in VerifyP256.
  if (!ParseHexBytes(hex, key) || key[0] != 0x04) return std::nullopt;
  return key;
}

// An entry that does not parse is skipped without an error, unlike in ParsePublicKeys. If none
// parses the list is empty, and VerifiedManifest then refuses every manifest.
std::vector<TPublicKey> BuiltInTrustedKeys() {
  std::vector<TPublicKey> keys;
  for (std::string_view text : kTrustedKeyTexts)
    if (auto key = ParsePublicKey(text)) keys.push_back(*key);
  return keys;
}

std::vector<TPublicKey> ParsePublicKeys(std::string_view text) {
  std::vector<TPublicKey> keys;
  int number = 0;
  while (!text.empty()) {
    // Without a further newline find gives npos, which min turns into the rest of the text, so the
    // last line needs no line end. For "ab", end is 2 and the removal below is held to 2, not 3.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before blank and comment lines are skipped, so the number in the error is the line's
    // place in the file.
    ++number;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    auto key = ParsePublicKey(line);
    if (!key) throw TFirmwareError(fmt::format("Line {} is no public key (130 hexadecimal digits starting with 04)", number));
    keys.push_back(*key);
  }
  return keys;
}

TSetManifest VerifiedManifest(std::span<const uint8_t> manifest, std::span<const uint8_t> signature,
                              std::span<const TPublicKey> trustedKeys) {
  if (trustedKeys.empty()) throw TFirmwareError("This program trusts no signing key");
  if (signature.empty()) throw TFirmwareError("The manifest's signature is missing (empty file)");
  const TManifestSignature sig = ReadSignature(signature);
  // The key id only selects among the trusted keys; the check below uses the key from our own
  // list.
  auto key = std::ranges::find_if(trustedKeys, [&](const TPublicKey& k) { return KeyId(k) == sig.KeyId; });
  if (key == trustedKeys.end())
    throw TFirmwareError(fmt::format("The manifest is signed by a key this program does not trust ({})",
                                     HexText(sig.KeyId).substr(0, 16)));
  if (!VerifyP256(*key, manifest, sig.Value)) throw TFirmwareError("The manifest's signature does not match its bytes");
  return ReadManifest(manifest);
}

void ReadSignedSet(const TSetManifest& manifest, std::span<const uint8_t> bytes, TTirloUsbFirmwareCollection& set) {
  if (bytes.size() != manifest.SetSize)
    throw TFirmwareError(
        fmt::format("The set file has {} bytes; its manifest says {}", bytes.size(), manifest.SetSize));
  if (Sha256(bytes) != manifest.SetSha256) throw TFirmwareError("The set file's SHA-256 differs from its manifest's");
  // Read into a local collection, so the caller's set stays as it was when a later check throws.
  TTirloUsbFirmwareCollection read;
  try {
    read.LoadFromBytes(bytes);
  } catch (const TFirmwareError& e) {
    throw TFirmwareError(fmt::format("The signed set is no valid set file: {}", e.what()));
  }
  // The counts must agree before the loop, which uses the same index for both lists.
  if (static_cast<size_t>(read.Count()) != manifest.Images.size())
    throw TFirmwareError(fmt::format("The set holds {} images; its manifest lists {}", read.Count(),
                                     manifest.Images.size()));
  for (int32_t i = 0; i < read.Count(); ++i) {
    const TTirloUsbFirmware& fw = read.get_Firmware(i);
    if (!fw.Valid())
      throw TFirmwareError(fmt::format("Image {} of the set is not valid: {}", i + 1, fw.ErrorStr()));
    const TManifestImage listed{fw.ProductID(), fw.VersionHW(), fw.VersionFW()};
    if (listed != manifest.Images[static_cast<size_t>(i)])
      throw TFirmwareError(fmt::format("Image {} of the set is not the one its manifest lists", i + 1));
  }
  set = std::move(read);
}

}  // namespace tirlo
