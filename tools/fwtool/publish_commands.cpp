// Publishing a firmware set: the maker's signing key, the signed manifest
// beside the set, and the check of a published folder as the updater
// checks what it fetches.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "firmware/firmware_error.h"
#include "firmware/set_manifest.h"
#include "firmware/signed_set.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "fwtool_commands.h"
#include "signing_key.h"
#include "tool_files.h"

namespace tirlo::fwtool {
namespace {

// The view borrows the string's bytes, so the string must outlive it and stay unchanged.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A published file, refused when larger than its bound.
std::vector<uint8_t> ReadPublished(const std::filesystem::path& file, uint64_t limit) {
  // The size is asked before anything is read, so an oversized file is refused without being
  // loaded. A file of exactly the limit passes.
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw TToolError("cannot read " + file.string());
  if (size > limit) throw TToolError(fmt::format("{} is larger than {} bytes", file.string(), limit));
  return ReadWholeFile(file.string());
}

// The clock ticks finer than a second; floor drops the fraction, so 12:00:00.9 becomes 12:00:00.
TManifestTime Now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string ImageList(const TSetManifest& m) {
  std::string text;
  for (const TManifestImage& i : m.Images)
    text += fmt::format("  product 0x{:04X}  hardware 0x{:04X}  firmware 0x{:04X}\n", i.ProductId, i.VersionHW,
                        i.VersionFW);
  return text;
}

}  // namespace

int MakeSigningKeyCommand(const std::string& privateFile, const std::string& publicFile, bool force) {
  MakeSigningKey(privateFile, publicFile, force);
  std::cout << fmt::format("Private key: {} (keep it offline)\nPublic key:  {} (list it in the build's trusted keys)\n",
                           privateFile, publicFile);
  return 0;
}

// Builds the manifest from the set file, signs it and writes three files to the output folder.
// Every check comes before the first write, so a refused set or a failed signature leaves the
// folder untouched.
int SignSet(const TSignSetOptions& o) {
  // Only 0 is caught here. No earlier serial is looked up, so keeping the number rising is up to
  // the caller.
  if (o.Serial == 0) throw TToolError("--serial must be 1 or more, above every serial published before");
  if (o.ValidDays == 0) throw TToolError("--valid-days must be 1 or more");
  const std::vector<uint8_t> set = ReadWholeFile(o.Set);
  // VerifyPublished reads the set under the same bound, so a set signed here is not refused there
  // for its size.
  if (set.size() > kMaxSignedSetSize) throw TToolError(fmt::format("{} is larger than {} bytes", o.Set, kMaxSignedSetSize));
  TTirloUsbFirmwareCollection images;
  images.LoadFromBytes(set);
  TSetManifest m;
  m.Serial = o.Serial;
  m.Issued = Now();
  // Counted from the stored issue time, not from a second clock reading: 30 days from
  // 2026-12-01T08:30:00 end at 2026-12-31T08:30:00.
  m.Expires = m.Issued + std::chrono::days(o.ValidDays);
  m.SetSize = set.size();
  // Size and hash are taken from the file's bytes, not from the parsed collection, and the same
  // bytes are written out below.
  m.SetSha256 = Sha256(set);
  for (int32_t i = 0; i < images.Count(); ++i) {
    const TTirloUsbFirmware& fw = images.get_Firmware(i);
    if (!fw.Valid()) throw TToolError(fmt::format("image {} ({}) is not valid: {}", i + 1, fw.Name(), fw.ErrorStr()));
    m.Images.push_back({fw.ProductID(), fw.VersionHW(), fw.VersionFW()});
  }
  // The text is made once, and this one string is signed, verified and written. A signature covers
  // exact bytes, so any change to the string after signing would break it.
  const std::string manifest = ManifestText(m);
  const TPublicKey key = SigningPublicKey(o.Key);
  const TManifestSignature signature{KeyId(key), SignWithKeyFile(o.Key, Bytes(manifest))};
  // The key file is loaded once for the public key and again for signing; this check also catches
  // a file that changed in between.
  if (!VerifyP256(key, Bytes(manifest), signature.Value)) throw TToolError("the new signature does not verify");
  const std::filesystem::path folder = o.Output;
  std::filesystem::create_directories(folder);
  // The signature goes last, so if writing the set or the manifest throws, no new signature has
  // been written.
  WriteWholeFile((folder / kSignedSetFileName).string(), set.data(), set.size());
  WriteWholeFile((folder / kManifestFileName).string(), manifest.data(), manifest.size());
  const std::string sigText = SignatureText(signature);
  WriteWholeFile((folder / kSignatureFileName).string(), sigText.data(), sigText.size());
  std::cout << fmt::format("Signed set {} of {} images, expires {}, key {}: upload the three files of {}\n", m.Serial,
                           m.Images.size(), ManifestTimeText(m.Expires), HexText(signature.KeyId).substr(0, 16),
                           folder.string());
  return 0;
}

int VerifyPublished(const std::string& folderPath, const std::vector<std::string>& trustFiles) {
  std::vector<TPublicKey> keys;
  for (const std::string& file : trustFiles) {
    const std::vector<uint8_t> text = ReadWholeFile(file);
    // A parse error does not say which trust file it came from, so it is thrown again with the
    // file name in front.
    try {
      auto read = ParsePublicKeys({reinterpret_cast<const char*>(text.data()), text.size()});
      keys.insert(keys.end(), read.begin(), read.end());
    } catch (const TFirmwareError& e) {
      throw TToolError(file + ": " + e.what());
    }
  }
  // The test is on the file list, not on the keys: a trust file that yields no key leaves the list
  // empty and does not bring in the built-in keys.
  if (trustFiles.empty()) keys = BuiltInTrustedKeys();
  const std::filesystem::path folder = folderPath;
  const auto manifest = ReadPublished(folder / kManifestFileName, kMaxManifestSize);
  const auto signature = ReadPublished(folder / kSignatureFileName, kMaxSignatureSize);
  // The manifest is verified before the set is read, so a throw here ends the command before the
  // largest of the three files is loaded. The resulting manifest is then what ReadSignedSet gets
  // for the set.
  const TSetManifest m = VerifiedManifest(manifest, signature, keys);
  TTirloUsbFirmwareCollection set;
  ReadSignedSet(m, ReadPublished(folder / kSignedSetFileName, kMaxSignedSetSize), set);
  std::cout << fmt::format("Set {} issued {}, expires {}, {} images:\n{}", m.Serial, ManifestTimeText(m.Issued),
                           ManifestTimeText(m.Expires), m.Images.size(), ImageList(m));
  // Tested after printing, and answered with 1 instead of a throw, so the details of an expired
  // set are still shown. A manifest whose expiry equals the current second counts as expired.
  if (m.Expires <= Now()) {
    std::cerr << fmt::format("error: the manifest expired at {}; sign it again with a new serial\n",
                             ManifestTimeText(m.Expires));
    return 1;
  }
  return 0;
}

}  // namespace tirlo::fwtool
