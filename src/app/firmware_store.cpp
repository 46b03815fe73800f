/*
 * Keeps signed firmware sets on disk, one folder per serial, and decides which of them may be
 * used. Refresh fetches and verifies a manifest, compares its serial with the accepted one, and
 * only then downloads the set and hands it to Store. Load walks the stored folders from the
 * highest serial down and checks each again, so a set damaged on disk is passed over. The accepted
 * serial, kept in a file of its own, is the floor for both: nothing below it is loaded or taken.
 */
#include "app/firmware_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "firmware/firmware_error.h"
#include "firmware/http_fetch.h"
#include "firmware/signed_set.h"
#include "platform/durable_file.h"

namespace tirlo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAcceptedSerialFile = "accepted-serial";
constexpr std::string_view kLastCheckFile = "last-check";
constexpr std::string_view kFetchedFile = "fetched";
constexpr std::string_view kSetFolderPrefix = "set-";

// The whole text must be one decimal number, apart from line ends: "12\r\n" gives 12, while an
// empty text, "12x", "-1" or a number beyond 64 bits gives nothing.
std::optional<uint64_t> ParseSerial(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A stored file's bytes, refused when larger than its bound.
std::vector<uint8_t> ReadStored(const fs::path& file, uint64_t limit) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) throw TFirmwareError(fmt::format("{} cannot be read", file.filename().string()));
  // The size is checked before the read, so an oversized file is never pulled into memory. Load
  // catches the exception and goes on to the next folder.
  if (size > limit) throw TFirmwareError(fmt::format("{} is larger than {} bytes", file.filename().string(), limit));
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TFirmwareError(fmt::format("{} cannot be read", file.filename().string()));
  return bytes;
}

// The view borrows the bytes, so the vector must outlive it.
std::string_view Text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string SetFolderName(uint64_t serial) { return fmt::format("{}{}", kSetFolderPrefix, serial); }

// The serials of the whole set folders (no partial ones), highest first.
std::vector<uint64_t> StoredSerials(const fs::path& folder) {
  std::vector<uint64_t> serials;
  std::error_code error;
  // With the error code given, a missing folder does not throw: the loop runs zero times and the
  // list is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kSetFolderPrefix) || !entry.is_directory(error)) continue;
    auto serial = ParseSerial(std::string_view(name).substr(kSetFolderPrefix.size()));
    // The name must be the one rebuilt from the number. "set-007" parses as 7 but rebuilds as
    // "set-7" and is skipped, so each serial has exactly one folder.
    if (serial && SetFolderName(*serial) == name) serials.push_back(*serial);
  }
  // Load relies on this order to try the newest set first and to stop at the floor.
  std::ranges::sort(serials, std::greater<>());
  return serials;
}

std::string FetchError(const std::string& url, const TFetchResult& result) {
  return fmt::format("Cannot fetch {}: {}", url, result.Error);
}

}  // namespace

TFirmwareStore::TFirmwareStore(fs::path userFolder, std::vector<TPublicKey> keys)
    : fUserFolder(std::move(userFolder)), fKeys(std::move(keys)) {}

uint64_t TFirmwareStore::AcceptedSerial() const {
  std::ifstream in(Folder() / kAcceptedSerialFile);
  std::string text;
  std::getline(in, text);
  // A missing or malformed file counts as 0.
  return ParseSerial(text).value_or(0);
}

bool TFirmwareStore::RecordSerial(uint64_t serial) const {
  return ReplaceFileDurably(Folder() / kAcceptedSerialFile, fmt::format("{}\n", serial));
}

TStoredSet TFirmwareStore::CheckStored(const fs::path& folder, uint64_t serial) const {
  TStoredSet stored;
  const auto manifest = ReadStored(folder / kManifestFileName, kMaxManifestSize);
  const auto signature = ReadStored(folder / kSignatureFileName, kMaxSignatureSize);
  stored.Manifest = VerifiedManifest(manifest, signature, fKeys);
  // The folder's name is not covered by the signature, so it must agree with the serial in the
  // verified manifest.
  if (stored.Manifest.Serial != serial)
    throw TFirmwareError(fmt::format("its manifest says serial {}", stored.Manifest.Serial));
  ReadSignedSet(stored.Manifest, ReadStored(folder / kSignedSetFileName, kMaxSignedSetSize), stored.Images);
  // The fetch time is for information only: without the file it stays empty and the set is still
  // good.
  std::ifstream fetched(folder / kFetchedFile);
  std::getline(fetched, stored.Fetched);
  return stored;
}

std::optional<TStoredSet> TFirmwareStore::Load(std::string& problem) const {
  const uint64_t accepted = AcceptedSerial();
  // With 5 accepted and folders 7, 5 and 4, a refused 7 leads to 5; 4 is never tried, even when 5
  // is refused too.
  for (uint64_t serial : StoredSerials(Folder())) {
    if (serial < accepted) break;
    try {
      TStoredSet stored = CheckStored(Folder() / SetFolderName(serial), serial);
      // A crash came between storing this set and recording its serial.
      if (serial > accepted && RecordSerial(serial)) RemoveOlderThan(serial);
      return stored;
    } catch (const TFirmwareError& e) {
      // Keeps the first refusal, which is the newest set's. It stays in the text even when an
      // older set then loads, so the caller should pass an empty string.
      if (problem.empty()) problem = fmt::format("The stored firmware set {} is refused: {}", serial, e.what());
    }
  }
  if (!problem.empty()) problem += "; the built-in set is used";
  return std::nullopt;
}

// Nothing fetched is written to disk before Store; until then a refusal costs only the download.
TRefreshResult TFirmwareStore::Refresh(const std::string& source, const TDownloadLimits& limits,
                                       TManifestTime now) const {
  if (source.empty()) return {TRefreshOutcome::Refused, 0, "No firmware source is set"};
  std::string base = source;
  // The file names are appended directly, so "host/fw" has to become "host/fw/" first.
  if (base.back() != '/') base += '/';
  const std::string manifestUrl = base + std::string(kManifestFileName);
  const std::string signatureUrl = base + std::string(kSignatureFileName);
  std::vector<uint8_t> manifestBytes, signature, set;
  // Noted before the first fetch, so a check that fails counts as a check too.
  NoteCheck(now);
  if (auto r = FetchBounded(manifestUrl, limits, kMaxManifestSize, manifestBytes); !r.Ok())
    return {TRefreshOutcome::Refused, 0, FetchError(manifestUrl, r)};
  if (auto r = FetchBounded(signatureUrl, limits, kMaxSignatureSize, signature); !r.Ok())
    return {TRefreshOutcome::Refused, 0, FetchError(signatureUrl, r)};
  TSetManifest manifest;
  try {
    // Verified before any field is used: the serial, the expiry and the set size below all steer
    // what happens next.
    manifest = VerifiedManifest(manifestBytes, signature, fKeys);
  } catch (const TFirmwareError& e) {
    return {TRefreshOutcome::Refused, 0, e.what()};
  }
  std::string problem;
  // Load may itself record a higher serial left by an interrupted store, so the accepted serial is
  // read after it. The maximum also covers a held set whose serial could not be recorded.
  const std::optional<TStoredSet> held = Load(problem);
  const uint64_t accepted = std::max(AcceptedSerial(), held ? held->Manifest.Serial : 0);
  if (manifest.Serial < accepted)
    return {TRefreshOutcome::Refused, accepted,
            fmt::format("Refused: the offered set {} is older than the accepted set {} (rollback)", manifest.Serial,
                        accepted)};
  // One serial stands for one content. The manifests are compared byte for byte, so a set signed
  // again under the same serial with other content is not taken.
  if (manifest.Serial == accepted) {
    std::string heldText;
    try {
      heldText = Text(ReadStored(Folder() / SetFolderName(accepted) / kManifestFileName, kMaxManifestSize));
    } catch (const TFirmwareError&) {
    }
    if (heldText != Text(manifestBytes))
      return {TRefreshOutcome::Refused, accepted,
              fmt::format("Refused: the offered manifest has the accepted serial {} but other content", accepted)};
    if (held && held->Manifest.Serial == accepted)
      return {TRefreshOutcome::UpToDate, accepted, fmt::format("Set {} is already the newest", accepted)};
    // The stored copy of this very manifest's set failed its checks: fetched again.
  }
  // Comes after the serial comparison, so a held set past its expiry still reports as up to date.
  // An expiry equal to the present time counts as expired.
  if (manifest.Expires <= now)
    return {TRefreshOutcome::Refused, accepted,
            fmt::format("Refused: the manifest of set {} expired at {}; this machine's clock says {}",
                        manifest.Serial, ManifestTimeText(manifest.Expires), ManifestTimeText(now))};
  const std::string setUrl = base + std::string(kSignedSetFileName);
  // The download is bounded by the size in the signed manifest, not by the general limit.
  if (auto r = FetchBounded(setUrl, limits, manifest.SetSize, set); !r.Ok())
    return {TRefreshOutcome::Refused, accepted, FetchError(setUrl, r)};
  try {
    // The images are decoded only to prove the set good before it is stored, then dropped.
    TTirloUsbFirmwareCollection images;
    ReadSignedSet(manifest, set, images);
  } catch (const TFirmwareError& e) {
    return {TRefreshOutcome::Refused, accepted, e.what()};
  }
  std::string stored = Store(manifest, manifestBytes, signature, set, now);
  if (!stored.empty()) return {TRefreshOutcome::Refused, accepted, stored};
  return {TRefreshOutcome::Accepted, manifest.Serial,
          fmt::format("Set {} accepted: {} images, expires {}", manifest.Serial, manifest.Images.size(),
                      ManifestTimeText(manifest.Expires))};
}

// The set's folder is written under a partial name and renamed whole; the
// serial is recorded after it. Returns the error, or empty.
std::string TFirmwareStore::Store(const TSetManifest& manifest, const std::vector<uint8_t>& manifestBytes,
                                  const std::vector<uint8_t>& signature, const std::vector<uint8_t>& set,
                                  TManifestTime now) const {
  const fs::path final = Folder() / SetFolderName(manifest.Serial);
  const fs::path partial = Folder() / (SetFolderName(manifest.Serial) + ".partial");
  std::error_code error;
  // Clears what an interrupted store of the same serial may have left, so no old file mixes with
  // the new ones.
  fs::remove_all(partial, error);
  fs::create_directories(partial, error);
  const bool written = !error && ReplaceFileDurably(partial / kSignedSetFileName, Text(set)) &&
                       ReplaceFileDurably(partial / kManifestFileName, Text(manifestBytes)) &&
                       ReplaceFileDurably(partial / kSignatureFileName, Text(signature)) &&
                       ReplaceFileDurably(partial / kFetchedFile, ManifestTimeText(now) + "\n");
  if (written) {
    // A folder of this serial may exist when its stored copy failed the checks. It has to go
    // first, as a rename does not replace a folder that holds files.
    fs::remove_all(final, error);
    fs::rename(partial, final, error);
  }
  if (!written || error) {
    fs::remove_all(partial, error);
    return fmt::format("Cannot store the set in {}", Folder().string());
  }
  if (OnStored) OnStored();
  // Recorded after the rename: the other way round, a crash between the two would leave an
  // accepted serial with no set behind it. When recording fails, the older sets are kept, since
  // the removal comes last.
  if (!RecordSerial(manifest.Serial)) return fmt::format("Cannot record the accepted serial in {}", Folder().string());
  RemoveOlderThan(manifest.Serial);
  return {};
}

// Removes strictly lower serials, so 7 removes 5 but keeps 7 and 9. Errors are ignored: a folder
// that stays is below the floor and is not loaded.
void TFirmwareStore::RemoveOlderThan(uint64_t serial) const {
  std::error_code error;
  for (uint64_t older : StoredSerials(Folder()))
    if (older < serial) fs::remove_all(Folder() / SetFolderName(older), error);
}

void TFirmwareStore::NoteCheck(TManifestTime now) const {
  std::error_code error;
  // This may be the first write of all, so the folder is created here. A failure is ignored and
  // does not stop the refresh.
  fs::create_directories(Folder(), error);
  ReplaceFileDurably(Folder() / kLastCheckFile, ManifestTimeText(now) + "\n");
}

std::optional<TManifestTime> TFirmwareStore::LastCheck() const {
  std::ifstream in(Folder() / kLastCheckFile);
  std::string text;
  std::getline(in, text);
  return ParseManifestTime(text);
}

}  // namespace tirlo
