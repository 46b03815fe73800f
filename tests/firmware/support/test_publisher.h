#pragma once
// A firmware set published as a maker publishes it (manifest, signature and
// set file), signed with a test key, for the tests of the signed set and
// its fetching.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "firmware/set_manifest.h"
#include "firmware/support/test_signing_key.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo::test {

struct TPublished {
  TSetManifest Manifest;
  std::string ManifestText;
  std::string SignatureText;
  std::string SetBytes;

  // The three files as a server serves them under `folder` ("/fw/").
  std::map<std::string, std::string> Files(const std::string& folder = "/") const;
  // The manifest changed and signed again with `key`.
  void Resign(const TTestSigningKey& key);
};

// Publishes `set` as serial `serial`, issued an hour ago and expiring in
// `valid` from now.
TPublished Publish(const TTirloUsbFirmwareCollection& set, uint64_t serial, const TTestSigningKey& key,
                   std::chrono::seconds valid = std::chrono::hours(24 * 30));

// The signature file of `text` by `key`.
std::string SignText(const std::string& text, const TTestSigningKey& key);

}  // namespace tirlo::test
