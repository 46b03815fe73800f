#include "firmware/signed_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "firmware/firmware_error.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/test_publisher.h"

namespace tirlo {
namespace {

using test::TPublished;
using test::TTestSigningKey;

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The message of the TFirmwareError that f throws; empty when none.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TFirmwareError& e) {
    return e.what();
  }
  return {};
}

class SignedSetTest : public ::testing::Test {
 protected:
  SignedSetTest() {
    fSet.AddFirmware(test::MakeImage(0x20, 3, 0x0B, "MSP430F235", 7));
    fSet.AddFirmware(test::MakeImage(0x05, 3, 0x0C, "MSP430F235", 8));
    fPublished = test::Publish(fSet, 4, fKey);
  }

  TSetManifest Verify(const std::string& manifest, const std::string& signature) const {
    const TPublicKey keys[] = {fOtherKey.PublicKey(), fKey.PublicKey()};
    return VerifiedManifest(Bytes(manifest), Bytes(signature), keys);
  }

  TTestSigningKey fKey, fOtherKey;
  TTirloUsbFirmwareCollection fSet;
  TPublished fPublished;
};

TEST_F(SignedSetTest, AcceptsASetSignedByATrustedKey) {
  const TSetManifest m = Verify(fPublished.ManifestText, fPublished.SignatureText);
  EXPECT_EQ(m.Serial, 4u);
  EXPECT_EQ(m.Expires, fPublished.Manifest.Expires);
  EXPECT_EQ(m.SetSha256, fPublished.Manifest.SetSha256);
  EXPECT_EQ(m.Images, fPublished.Manifest.Images);
  TTirloUsbFirmwareCollection read;
  ReadSignedSet(m, Bytes(fPublished.SetBytes), read);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.get_Firmware(0).VersionFW(), 0x0B);
}

// Every signature that is not a trusted key's over these very bytes is
// refused before the manifest is read.
TEST_F(SignedSetTest, RefusesEverySignatureButATrustedKeysOfTheseBytes) {
  TTestSigningKey stranger;
  const std::string& manifest = fPublished.ManifestText;
  std::string otherBytes = manifest;
  otherBytes.replace(otherBytes.find("\"serial\": 4"), 11, "\"serial\": 5");
  std::string truncatedHex = fPublished.SignatureText;
  truncatedHex.erase(truncatedHex.rfind('"') - 2, 2);
  std::string wrongAlgorithm = fPublished.SignatureText;
  wrongAlgorithm.replace(wrongAlgorithm.find("ecdsa-p256-sha256"), 5, "rsa00");
  struct Case {
    const char* name;
    std::string manifest, signature, message;
  } cases[] = {
      {"another key", manifest, test::SignText(manifest, stranger), "signed by a key this program does not trust"},
      {"other bytes", otherBytes, fPublished.SignatureText, "signature does not match its bytes"},
      {"missing", manifest, "", "signature is missing"},
      {"not JSON", manifest, "-----BEGIN SIGNATURE-----", "signature is not JSON"},
      {"short signature", manifest, truncatedHex, "holds other than 128 hexadecimal digits"},
      {"another algorithm", manifest, wrongAlgorithm, "another algorithm"},
      {"too large", manifest, std::string(kMaxSignatureSize + 1, ' '), "larger than 1024 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(ErrorOf([&] { Verify(c.manifest, c.signature); }).find(c.message), std::string::npos) << c.name;
  }
  const TPublicKey none[] = {stranger.PublicKey()};
  EXPECT_NE(ErrorOf([&] { VerifiedManifest(Bytes(manifest), Bytes(fPublished.SignatureText), none); })
                .find("does not trust"),
            std::string::npos);
  EXPECT_EQ(ErrorOf([&] { VerifiedManifest(Bytes(manifest), Bytes(fPublished.SignatureText), {}); }),
            "This program trusts no signing key");
}

// A correctly signed manifest is still read strictly.
TEST_F(SignedSetTest, RefusesASignedManifestWithBadFields) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    const char* message;
  } cases[] = {
      {"serial 0", [](std::string& t) { t.replace(t.find("\"serial\": 4"), 11, "\"serial\": 0"); }, "serial 0"},
      {"negative serial", [](std::string& t) { t.replace(t.find("\"serial\": 4"), 11, "\"serial\": -4"); },
       "\"serial\" that is no whole number"},
      {"time without zone", [](std::string& t) { t.erase(t.find("Z\",\n  \"expires"), 1); }, "no UTC time"},
      {"no images", [](std::string& t) { t.replace(t.find("\"images\""), 8, "\"imagez\""); }, "has no \"images\""},
      {"bad product id", [](std::string& t) { t.replace(t.find("0x0020"), 6, "0x2G"); }, "no 16-bit hexadecimal"},
      {"other format", [](std::string& t) { t.replace(t.find("tirlo-firmware-manifest"), 5, "other"); },
       "another format"},
      {"not JSON", [](std::string& t) { t.resize(t.size() / 2); }, "manifest is not JSON"},
  };
  for (const Case& c : cases) {
    std::string text = fPublished.ManifestText;
    c.edit(text);
    EXPECT_NE(ErrorOf([&] { Verify(text, test::SignText(text, fKey)); }).find(c.message), std::string::npos)
        << c.name << ": " << ErrorOf([&] { Verify(text, test::SignText(text, fKey)); });
  }
}

TEST_F(SignedSetTest, RefusesASetThatIsNotTheOneItsManifestDescribes) {
  TTirloUsbFirmwareCollection other;
  other.AddFirmware(test::MakeImage(0x20, 3, 0x0C, "MSP430F235", 7));
  other.AddFirmware(test::MakeImage(0x05, 3, 0x0C, "MSP430F235", 8));
  const TPublished relisted = test::Publish(other, 4, fKey);
  std::string flipped = fPublished.SetBytes;
  flipped[2000] ^= 1;
  struct Case {
    const char* name;
    TSetManifest manifest;
    std::string set;
    const char* message;
  } cases[] = {
      {"longer", fPublished.Manifest, fPublished.SetBytes + "x", "its manifest says"},
      {"shorter", fPublished.Manifest, fPublished.SetBytes.substr(1), "its manifest says"},
      {"one bit", fPublished.Manifest, flipped, "SHA-256 differs"},
      {"images not as listed", [&] { auto m = relisted.Manifest; m.Images = fPublished.Manifest.Images; return m; }(),
       relisted.SetBytes, "not the one its manifest lists"},
  };
  for (const Case& c : cases) {
    TTirloUsbFirmwareCollection read;
    EXPECT_NE(ErrorOf([&] { ReadSignedSet(c.manifest, Bytes(c.set), read); }).find(c.message), std::string::npos)
        << c.name;
    EXPECT_EQ(read.Count(), 0) << c.name;
  }
}

TEST_F(SignedSetTest, RefusesAWellSignedFileThatIsNoSet) {
  TPublished p = fPublished;
  p.SetBytes = std::string(500, 'x');
  p.Manifest.SetSize = p.SetBytes.size();
  p.Manifest.SetSha256 = Sha256(Bytes(p.SetBytes));
  TTirloUsbFirmwareCollection read;
  EXPECT_EQ(ErrorOf([&] { ReadSignedSet(p.Manifest, Bytes(p.SetBytes), read); }),
            "The signed set is no valid set file: Invalid firmware collection file");
}

// A folder that tirlo-fwtool published with libcrypto verifies with this
// system's crypto, and not after one byte of its manifest changed.
TEST(PublishedFolderTest, VerifiesWhatTheToolingSigned) {
  const std::string folder = "tests/firmware/data/published/";
  auto text = [&](const char* name) {
    const test::Bytes bytes = test::ReadFileBytes(folder + name);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::vector<TPublicKey> keys = ParsePublicKeys(text("signing-key.pub"));
  ASSERT_EQ(keys.size(), 1u);
  std::string manifest = text("manifest.json");
  const std::string signature = text("manifest.json.sig");
  const TSetManifest m = VerifiedManifest(Bytes(manifest), Bytes(signature), keys);
  TTirloUsbFirmwareCollection set;
  ReadSignedSet(m, Bytes(text("firmware.tirlousbfwset")), set);
  EXPECT_EQ(set.get_Firmware(0).Name(), "SENSOR_235_FIRMWARE");
  manifest[manifest.find("\"serial\": 1") + 10] = '2';
  EXPECT_NE(ErrorOf([&] { VerifiedManifest(Bytes(manifest), Bytes(signature), keys); }).find("does not match"),
            std::string::npos);
}

TEST(ManifestTimeTest, ReadsOnlyValidUtcTimes) {
  auto t = ParseManifestTime("2026-02-28T23:59:30Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(ManifestTimeText(*t), "2026-02-28T23:59:30Z");
  for (const char* bad : {"2026-02-30T00:00:00Z", "2026-02-28 23:59:30Z", "2026-02-28T24:00:00Z",
                          "2026-02-28T23:59:30+01", "+026-02-28T23:59:30Z", ""})
    EXPECT_FALSE(ParseManifestTime(bad)) << bad;
}

}  // namespace
}  // namespace tirlo
