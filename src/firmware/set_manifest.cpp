/*
 * Writes and reads two JSON documents, the manifest of a firmware set and the signature that goes
 * with it. Both readers take the same path: ParseObject limits and parses the bytes, CheckFormat
 * settles which document it is, and the field helpers fetch and check each value. A failed check
 * ends in Refuse, which throws, so a caller gets a complete structure or a TFirmwareError. The
 * writers check nothing, so values outside the readers' limits are written but refused when read
 * back. Comparing the signature with the manifest is not done here.
 */
#include "firmware/set_manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include "firmware/firmware_error.h"

namespace tirlo {
namespace {

using json = nlohmann::json;

constexpr std::string_view kManifestFormat = "tirlo-firmware-manifest";
constexpr std::string_view kSignatureFormat = "tirlo-firmware-signature";
constexpr int kFormatVersion = 1;

[[noreturn]] void Refuse(std::string_view what, std::string_view why) {
  throw TFirmwareError(fmt::format("The {} {}", what, why));
}

// The size is checked before parsing, so an oversized input costs no parsing work. With exceptions
// turned off, json::parse reports bad syntax as a discarded value, which becomes a TFirmwareError
// like the other refusals.
json ParseObject(std::span<const uint8_t> bytes, size_t limit, std::string_view what) {
  if (bytes.empty()) Refuse(what, "is empty");
  if (bytes.size() > limit) Refuse(what, fmt::format("is larger than {} bytes", limit));
  json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) Refuse(what, "is not JSON");
  return j;
}

// The reference points into j, so j must outlive it.
const json& Field(const json& j, const char* key, std::string_view what) {
  auto it = j.find(key);
  if (it == j.end()) Refuse(what, fmt::format("has no \"{}\"", key));
  return *it;
}

std::string TextField(const json& j, const char* key, std::string_view what) {
  const json& v = Field(j, key, what);
  if (!v.is_string()) Refuse(what, fmt::format("has a \"{}\" that is no text", key));
  return v.get<std::string>();
}

uint64_t NumberField(const json& j, const char* key, std::string_view what) {
  const json& v = Field(j, key, what);
  // The parser stores only whole numbers from 0 up to the 64-bit limit as unsigned; -1, 1.0 and
  // larger numbers have other types and are refused.
  if (!v.is_number_unsigned()) Refuse(what, fmt::format("has a \"{}\" that is no whole number", key));
  return v.get<uint64_t>();
}

void CheckFormat(const json& j, std::string_view format, std::string_view what) {
  if (TextField(j, "format", what) != format) Refuse(what, "is of another format");
  if (NumberField(j, "version", what) != kFormatVersion) Refuse(what, "is of another format version");
}

TManifestTime TimeField(const json& j, const char* key) {
  auto time = ParseManifestTime(TextField(j, key, "manifest"));
  if (!time) Refuse("manifest", fmt::format("has a \"{}\" that is no UTC time like 2026-12-18T10:00:00Z", key));
  return *time;
}

// The "0x" is optional and skipped by hand, because from_chars does not take a prefix. "0x010E"
// gives 270; "0x12345" overflows uint16_t and is refused, as are "0x" alone and trailing
// characters.
uint16_t HexWord(const json& j, const char* key) {
  const std::string text = TextField(j, key, "manifest");
  uint16_t value = 0;
  const char* begin = text.data() + (text.starts_with("0x") ? 2 : 0);
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || begin == end)
    Refuse("manifest", fmt::format("has a \"{}\" that is no 16-bit hexadecimal number", key));
  return value;
}

std::string Hex4(uint16_t value) { return fmt::format("0x{:04X}", value); }

// The caller must make sure that at + count lies within text. A non-digit gives -1, which no run
// of digits can produce.
int Digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string ManifestText(const TSetManifest& manifest) {
  // Made as an array from the start, so that a manifest without images is written as [] and not as
  // null, which ReadManifest would refuse.
  json images = json::array();
  for (const TManifestImage& image : manifest.Images)
    images.push_back({{"product_id", Hex4(image.ProductId)},
                      {"hardware_version", Hex4(image.VersionHW)},
                      {"firmware_version", Hex4(image.VersionFW)}});
  // Keeps the keys in the order they are set; a plain json object would sort them by name.
  nlohmann::ordered_json j;
  j["format"] = kManifestFormat;
  j["version"] = kFormatVersion;
  j["serial"] = manifest.Serial;
  j["issued"] = ManifestTimeText(manifest.Issued);
  j["expires"] = ManifestTimeText(manifest.Expires);
  j["set"] = {{"size", manifest.SetSize}, {"sha256", HexText(manifest.SetSha256)}};
  j["images"] = images;
  return j.dump(2) + "\n";
}

TSetManifest ReadManifest(std::span<const uint8_t> bytes) {
  const json j = ParseObject(bytes, kMaxManifestSize, "manifest");
  CheckFormat(j, kManifestFormat, "manifest");
  TSetManifest m;
  m.Serial = NumberField(j, "serial", "manifest");
  if (m.Serial == 0) Refuse("manifest", "has serial 0; serials start at 1");
  m.Issued = TimeField(j, "issued");
  m.Expires = TimeField(j, "expires");
  // Equal times are refused too, so an accepted manifest has a validity period longer than zero.
  if (m.Expires <= m.Issued) Refuse("manifest", "expires before it was issued");
  const json& set = Field(j, "set", "manifest");
  if (!set.is_object()) Refuse("manifest", "has a \"set\" that is no object");
  m.SetSize = NumberField(set, "size", "manifest's set");
  if (m.SetSize == 0 || m.SetSize > kMaxSignedSetSize)
    Refuse("manifest", fmt::format("gives a set size outside 1 to {} bytes", kMaxSignedSetSize));
  if (!ParseHexBytes(TextField(set, "sha256", "manifest's set"), m.SetSha256))
    Refuse("manifest", "has a set SHA-256 that is not 64 hexadecimal digits");
  const json& images = Field(j, "images", "manifest");
  // An empty list passes; only a value that is no array or a list above the limit is refused.
  if (!images.is_array() || images.size() > kMaxManifestImages)
    Refuse("manifest", fmt::format("has no list of at most {} images", kMaxManifestImages));
  for (const json& image : images) {
    if (!image.is_object()) Refuse("manifest", "has an image that is no object");
    // Filled by position, so the three calls must stay in the order of the fields of
    // TManifestImage.
    m.Images.push_back({HexWord(image, "product_id"), HexWord(image, "hardware_version"),
                        HexWord(image, "firmware_version")});
  }
  return m;
}

std::string SignatureText(const TManifestSignature& signature) {
  nlohmann::ordered_json j;
  j["format"] = kSignatureFormat;
  j["version"] = kFormatVersion;
  j["algorithm"] = "ecdsa-p256-sha256";
  j["key"] = HexText(signature.KeyId);
  j["signature"] = HexText(signature.Value);
  return j.dump(2) + "\n";
}

TManifestSignature ReadSignature(std::span<const uint8_t> bytes) {
  const json j = ParseObject(bytes, kMaxSignatureSize, "signature");
  CheckFormat(j, kSignatureFormat, "signature");
  if (TextField(j, "algorithm", "signature") != "ecdsa-p256-sha256")
    Refuse("signature", "is made with another algorithm than ecdsa-p256-sha256");
  TManifestSignature s;
  // The length needed follows from the size of the field: ParseHexBytes wants exactly two digits
  // for each byte of KeyId, and likewise of Value below.
  if (!ParseHexBytes(TextField(j, "key", "signature"), s.KeyId))
    Refuse("signature", "names its key with other than 64 hexadecimal digits");
  if (!ParseHexBytes(TextField(j, "signature", "signature"), s.Value))
    Refuse("signature", "holds other than 128 hexadecimal digits");
  return s;
}

std::string ManifestTimeText(TManifestTime time) {
  // 90061 seconds after the epoch floor to day 1 (86400), and the remaining 3661 seconds read
  // 01:01:01, giving 1970-01-02T01:01:01Z.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

// The length is tested first, which keeps the fixed positions read here and by Digits inside the
// text.
std::optional<TManifestTime> ParseManifestTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // A year with a non-digit is -1 and fails the lower bound. Second 60 is refused, so leap seconds
  // cannot be written.
  if (year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() knows the length of each month, so 2026-02-30 is refused; the sign tests catch the
  // -1 that Digits gives for a non-digit.
  if (month < 0 || day < 0 || !date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

std::string HexText(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// Takes digits of either case, while HexText writes lower case. On false, out may already hold the
// bytes before the bad pair, so it must not be used.
bool ParseHexBytes(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
    // For "1g" from_chars reads the 1 and reports no error; only the check of end shows that the
    // pair was not used up.
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return false;
  }
  return true;
}

}  // namespace tirlo
