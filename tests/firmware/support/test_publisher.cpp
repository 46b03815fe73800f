/*
 * Builds a signed release in memory from a firmware set. Publish saves the set to bytes, describes
 * them in the manifest and calls Resign, which writes the manifest text and signs it; Files then
 * maps the three contents to their paths. After an edit to Manifest, Resign must be called for the
 * two texts to follow; it leaves SetBytes as it was.
 */
#include "firmware/support/test_publisher.h"

#include <span>
#include <sstream>

#include "firmware/signed_set.h"

namespace tirlo::test {
namespace {

// The span borrows the string's memory, so it must not outlive the string.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::map<std::string, std::string> TPublished::Files(const std::string& folder) const {
  return {{folder + std::string(kManifestFileName), ManifestText},
          {folder + std::string(kSignatureFileName), SignatureText},
          {folder + std::string(kSignedSetFileName), SetBytes}};
}

void TPublished::Resign(const TTestSigningKey& key) {
  // The text is rebuilt first because the signature covers its exact bytes. The tirlo:: prefix is
  // needed since the member ManifestText hides the function.
  ManifestText = tirlo::ManifestText(Manifest);
  SignatureText = SignText(ManifestText, key);
}

std::string SignText(const std::string& text, const TTestSigningKey& key) {
  return SignatureText({KeyId(key.PublicKey()), key.Sign(Bytes(text))});
}

TPublished Publish(const TTirloUsbFirmwareCollection& set, uint64_t serial, const TTestSigningKey& key,
                   std::chrono::seconds valid) {
  std::ostringstream stream;
  set.SaveToStream(stream);
  TPublished p;
  p.SetBytes = stream.str();
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  p.Manifest.Serial = serial;
  p.Manifest.Issued = now - std::chrono::hours(1);
  // A negative valid puts Expires before now, which makes an expired manifest.
  p.Manifest.Expires = now + valid;
  p.Manifest.SetSize = p.SetBytes.size();
  p.Manifest.SetSha256 = Sha256(Bytes(p.SetBytes));
  for (int32_t i = 0; i < set.Count(); ++i) {
    const TTirloUsbFirmware& fw = set.get_Firmware(i);
    p.Manifest.Images.push_back({fw.ProductID(), fw.VersionHW(), fw.VersionFW()});
  }
  p.Resign(key);
  return p;
}

}  // namespace tirlo::test
