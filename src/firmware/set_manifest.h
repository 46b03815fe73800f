#pragma once
// The files a maker publishes beside a firmware set (docs/firmware-source.md):
//   manifest.json      what the set is: its serial (a number that only
//                      grows), when it was issued and when it expires, the
//                      set file's size and SHA-256, and the images it holds;
//   manifest.json.sig  the signature of the manifest's exact bytes, naming
//                      the key that made it (the SHA-256 of its public key).
// Both are JSON. Readers check every field and bound every size; they throw
// TFirmwareError with a message naming what is wrong. A manifest is read
// only after its signature was verified (signed_set.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/signature_crypto.h"

namespace tirlo {

// The names of the published files, beside each other in one folder.
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kSignatureFileName = "manifest.json.sig";
inline constexpr std::string_view kSignedSetFileName = "firmware.tirlousbfwset";

// Bounds of what is fetched and read.
inline constexpr size_t kMaxManifestSize = 64 * 1024;
inline constexpr size_t kMaxSignatureSize = 1024;
inline constexpr uint64_t kMaxSignedSetSize = 64u << 20;
inline constexpr size_t kMaxManifestImages = 1000;

using TManifestTime = std::chrono::sys_seconds;

struct TManifestImage {
  uint16_t ProductId = 0;
  uint16_t VersionHW = 0;
  uint16_t VersionFW = 0;
  bool operator==(const TManifestImage&) const = default;
};

struct TSetManifest {
  uint64_t Serial = 0;
  TManifestTime Issued{};
  TManifestTime Expires{};
  uint64_t SetSize = 0;
  TSha256 SetSha256{};
  std::vector<TManifestImage> Images;
};

// The manifest as JSON text, the bytes that are signed.
std::string ManifestText(const TSetManifest& manifest);
TSetManifest ReadManifest(std::span<const uint8_t> bytes);

struct TManifestSignature {
  TSha256 KeyId{};  // SHA-256 of the signing key's 65-byte public key
  TSignatureValue Value{};
};

std::string SignatureText(const TManifestSignature& signature);
TManifestSignature ReadSignature(std::span<const uint8_t> bytes);

// UTC time as "2026-12-18T10:00:00Z", the only form the manifest takes.
std::string ManifestTimeText(TManifestTime time);
std::optional<TManifestTime> ParseManifestTime(std::string_view text);

// Lower-case hexadecimal, and back; false when text is not exactly
// out.size() bytes of hexadecimal digits.
std::string HexText(std::span<const uint8_t> bytes);
bool ParseHexBytes(std::string_view text, std::span<uint8_t> out);

}  // namespace tirlo
