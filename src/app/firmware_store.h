#pragma once
// The firmware set fetched from the maker's firmware source, kept in the
// data folder (docs/firmware-source.md):
//   firmware-source/set-<serial>/    manifest.json, manifest.json.sig,
//                                    firmware.tirlousbfwset and "fetched"
//   firmware-source/accepted-serial  the serial accepted last
//   firmware-source/last-check       when the source was last asked
// A refresh fetches manifest and signature, verifies the signature, refuses
// rollback and expiry, fetches the set bounded by the manifest's size and
// checks it; only then is anything written: the set's folder is written
// beside the others and renamed into place whole, and the accepted serial is
// recorded last. Loading checks the stored set again (signature, SHA-256,
// set format); a set folder above the recorded serial (a crash before the
// serial was recorded) is taken when it passes, and its serial recorded.
// Calling thread; blocks for the network and the files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware/set_manifest.h"
#include "firmware/signature_crypto.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "firmware/tirlo_usb_firmware_download.h"

namespace tirlo {

inline constexpr std::string_view kFirmwareSourceFolder = "firmware-source";

struct TStoredSet {
  TSetManifest Manifest;
  TTirloUsbFirmwareCollection Images;
  std::string Fetched;  // UTC time of the fetch, "2026-12-18T10:00:00Z"
};

enum class TRefreshOutcome { Accepted, UpToDate, Refused };

struct TRefreshResult {
  TRefreshOutcome Outcome = TRefreshOutcome::Refused;
  uint64_t Serial = 0;  // the set accepted or already held
  std::string Message;  // one line for a person
};

// How long a refresh waits for a server that stops sending.
inline TDownloadLimits RefreshLimits() { return {std::chrono::seconds(30), 100, std::chrono::seconds(30), std::chrono::minutes(10)}; }

class TFirmwareStore {
 public:
  // `userFolder`: the program's data folder; `keys`: the trusted keys.
  TFirmwareStore(std::filesystem::path userFolder, std::vector<TPublicKey> keys);

  // The stored set that passes its checks again, or none. A set that fails
  // gives one line in `problem`.
  std::optional<TStoredSet> Load(std::string& problem) const;

  // Fetches from `source` (the address of the published folder) and stores
  // what passes every check. `now` is the machine's clock.
  TRefreshResult Refresh(const std::string& source, const TDownloadLimits& limits, TManifestTime now) const;

  // When the source was last asked (whatever came of it); none before.
  std::optional<TManifestTime> LastCheck() const;

  // Called when a new set's folder is in place and before its serial is
  // recorded (tests stop there as a crash would).
  std::function<void()> OnStored;

 private:
  std::filesystem::path Folder() const { return fUserFolder / kFirmwareSourceFolder; }
  uint64_t AcceptedSerial() const;
  bool RecordSerial(uint64_t serial) const;
  TStoredSet CheckStored(const std::filesystem::path& folder, uint64_t serial) const;
  std::string Store(const TSetManifest& manifest, const std::vector<uint8_t>& manifestBytes,
                    const std::vector<uint8_t>& signature, const std::vector<uint8_t>& set, TManifestTime now) const;
  void RemoveOlderThan(uint64_t serial) const;
  void NoteCheck(TManifestTime now) const;

  std::filesystem::path fUserFolder;
  std::vector<TPublicKey> fKeys;
};

}  // namespace tirlo
