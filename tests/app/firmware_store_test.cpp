/*
 * Checks a firmware store end to end: a test publishes a signed set in memory, serves its files
 * from a local HTTP server under /fw/, refreshes the store from there, and then looks at the
 * outcome, the message, the files on disk and what a load gives back. One store and one folder
 * serve a whole test, so refreshes build on each other, and a test about replacing or refusing a
 * set first has set 5 accepted. The store trusts the same key that signs the sets. The last test
 * needs neither server nor folder and merges image collections in memory.
 */
#include "app/firmware_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/updater_images.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/local_http_server.h"
#include "firmware/support/test_publisher.h"
#include "firmware/signed_set.h"

namespace tirlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TLocalHttpServer;
using test::TPublished;
using test::TTestSigningKey;

// Rounds down to whole seconds, so the result is never ahead of the system clock.
TManifestTime Now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Short limits: a stalled server is given up on within a second or two.
TDownloadLimits ShortLimits() { return {5000ms, 1000, 1s, 0ms}; }

// One image for product 0x20 on hardware 3. Sets made here share that pair and differ by the
// firmware version, so a test can tell from VersionFW() which of them is stored.
TTirloUsbFirmwareCollection SensorSet(uint16_t versionFW, uint32_t seed = 7) {
  TTirloUsbFirmwareCollection set;
  set.AddFirmware(test::MakeImage(0x20, 3, versionFW, "MSP430F235", seed));
  return set;
}

// Every file under a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // last-check is left out, so a refresh that is refused may still write it without counting as
    // a change.
    if (!entry.is_regular_file() || entry.path().filename() == "last-check") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Paths are taken relative to the folder and kept in a sorted map: the directory iterator
    // gives no fixed order, and two snapshots must compare equal whenever the files do.
    files[fs::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Gives each test a folder of its own, with a store in it that trusts only fKey.
class FirmwareStoreTest : public ::testing::Test {
 protected:
  // The folder's name holds the test's name, so tests that run side by side do not share a store.
  // fStore is built from fFolder and fKey, which therefore have to be declared before it.
  FirmwareStoreTest()
      : fFolder(fs::temp_directory_path() / ("tirlo-store-" + std::string(::testing::UnitTest::GetInstance()
                                                                               ->current_test_info()
                                                                               ->name()) +
                                             "-" + std::to_string(std::hash<std::string>{}(test::TempPath("x"))))),
        fStore(fFolder, {fKey.PublicKey()}) {
    // A run that was killed never reached the destructor; what it left must not look like an
    // accepted set.
    fs::remove_all(fFolder);
    fs::create_directories(fFolder);
  }
  ~FirmwareStoreTest() override { fs::remove_all(fFolder); }

  // Serves the files for the length of one refresh. A test that needs the server's address or a
  // clock reading of its own calls Refresh directly instead.
  TRefreshResult RefreshFrom(const std::map<std::string, std::string>& files, TDownloadLimits limits = ShortLimits(),
                             std::map<std::string, std::string> raw = {}, std::set<std::string> endless = {},
                             std::map<std::string, size_t> stalls = {}) {
    // The server takes stalls, raw and endless in another order than this method does. Being a
    // local, it is also stopped when Refresh throws, as it does in the crash test.
    TLocalHttpServer server(files, stalls, raw, endless);
    return fStore.Refresh(server.BaseAddress() + "fw/", limits, Now());
  }

  // Accepts set 5 (sensor firmware 0x000B) as the store's starting point.
  void AcceptFirst() {
    const TRefreshResult r = RefreshFrom(fFive.Files("/fw/"));
    // ASSERT_EQ leaves only this helper: the calling test goes on after a failure here.
    ASSERT_EQ(r.Outcome, TRefreshOutcome::Accepted) << r.Message;
  }

  // Keeps the problem text in fProblem, so a test can check it after looking at the returned set.
  std::optional<TStoredSet> Load() {
    std::string problem;
    auto stored = fStore.Load(problem);
    fProblem = problem;
    return stored;
  }

  // Members are initialised in the order they are declared: the key comes first because both
  // fStore and fFive are made with it.
  TTestSigningKey fKey;
  fs::path fFolder;
  TFirmwareStore fStore;
  TPublished fFive = test::Publish(SensorSet(0x0B), 5, fKey);
  std::string fProblem;
};

TEST_F(FirmwareStoreTest, KeepsANewerSignedSetAndFindsItAgainChecked) {
  AcceptFirst();
  auto stored = Load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Manifest.Serial, 5u);
  EXPECT_EQ(stored->Images.get_Firmware(0).VersionFW(), 0x0B);
  // A time such as 2026-12-18T10:00:00Z has 20 characters: 10 for the date, the T, 8 for the time
  // and the Z.
  EXPECT_EQ(stored->Fetched.size(), 20u);
  // The same serial with the same content is no error. With other content it is refused, as a row
  // of the next test shows.
  EXPECT_EQ(RefreshFrom(fFive.Files("/fw/")).Outcome, TRefreshOutcome::UpToDate);
  const TPublished six = test::Publish(SensorSet(0x0C), 6, fKey);
  EXPECT_EQ(RefreshFrom(six.Files("/fw/")).Outcome, TRefreshOutcome::Accepted);
  EXPECT_EQ(Load()->Manifest.Serial, 6u);
  EXPECT_FALSE(fs::exists(fFolder / "firmware-source" / "set-5"));  // the older set goes
  ASSERT_TRUE(fStore.LastCheck());
}

// Each refusal gives its message and leaves the stored set and its files as
// they were.
TEST_F(FirmwareStoreTest, RefusesEveryAttackAndChangesNothing) {
  AcceptFirst();
  const auto before = Snapshot(fFolder);
  // Signs correctly, but its public key was never given to the store.
  TTestSigningKey stranger;
  const TPublished six = test::Publish(SensorSet(0x0C), 6, fKey);
  // Each edit works on a copy, so six stays whole for the other rows. An edit that does not call
  // Resign leaves the old signature beside the changed data.
  auto edited = [&](std::function<void(TPublished&)> edit) {
    TPublished p = six;
    edit(p);
    return p.Files("/fw/");
  };
  // The missing path gets status 404, unless the row also names it in raw or endless.
  auto withoutFile = [&](std::string_view name) {
    auto files = six.Files("/fw/");
    files.erase("/fw/" + std::string(name));
    return files;
  };
  const std::string setPath = "/fw/" + std::string(kSignedSetFileName);
  // The last three fields default to empty, so most rows give only name, files and message. The
  // rollback row carries firmware 0x0D, newer than the stored 0x0B, under serial 4: the serial
  // decides, not the firmware version.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* message;
    std::map<std::string, std::string> raw = {};
    std::set<std::string> endless = {};
    std::map<std::string, size_t> stalls = {};
  } cases[] = {
      {"another key", edited([&](TPublished& p) { p.Resign(stranger); }), "does not trust"},
      {"other bytes", edited([&](TPublished& p) { p.ManifestText += " "; }), "does not match its bytes"},
      {"signature missing", withoutFile(kSignatureFileName), "manifest.json.sig: the server answered with HTTP status 404"},
      {"signature empty", edited([&](TPublished& p) { p.SignatureText.clear(); }), "signature is missing"},
      {"signature of another form", edited([&](TPublished& p) { p.SignatureText = "c2lnbmF0dXJl\n"; }),
       "signature is not JSON"},
      {"rollback", test::Publish(SensorSet(0x0D), 4, fKey).Files("/fw/"), "older than the accepted set 5 (rollback)"},
      {"same serial, other content", test::Publish(SensorSet(0x0D), 5, fKey).Files("/fw/"),
       "accepted serial 5 but other content"},
      {"expired", test::Publish(SensorSet(0x0C), 6, fKey, -1s).Files("/fw/"), "expired at"},
      {"set of other bytes", edited([&](TPublished& p) { p.SetBytes[3000] ^= 1; }), "SHA-256 differs"},
      {"set shorter", edited([&](TPublished& p) { p.SetBytes.pop_back(); }), "its manifest says"},
      {"sends more than announced", edited([&](TPublished& p) { p.SetBytes += "more"; }), "more than"},
      {"well signed, no set file",
       edited([&](TPublished& p) {
         p.SetBytes = std::string(400, 'x');
         // Size and SHA-256 are made to fit the 400 bytes and the trusted key signs again, so only
         // reading the set itself can refuse it.
         p.Manifest.SetSize = p.SetBytes.size();
         p.Manifest.SetSha256 = Sha256({reinterpret_cast<const uint8_t*>(p.SetBytes.data()), p.SetBytes.size()});
         p.Resign(fKey);
       }),
       "no valid set file"},
      {"sends forever", withoutFile(kSignedSetFileName), "sent more than", {}, {setPath}},
      {"stalls", six.Files("/fw/"), "stalled", {}, {}, {{setPath, 100}}},
      {"redirect to another scheme", withoutFile(kSignedSetFileName), "redirect to another scheme",
       {{setPath, "HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/firmware.tirlousbfwset\r\nContent-Length: 0\r\n\r\n"}}},
      {"truncated", withoutFile(kSignedSetFileName), "truncated",
       {{setPath, "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'x')}}},
  };
  // All rows run on the same store, one after another. EXPECT lets the later rows run after a
  // failure, but a row that changes the store makes those after it fail too.
  for (const Case& c : cases) {
    const TRefreshResult r = RefreshFrom(c.files, ShortLimits(), c.raw, c.endless, c.stalls);
    EXPECT_EQ(r.Outcome, TRefreshOutcome::Refused) << c.name;
    EXPECT_NE(r.Message.find(c.message), std::string::npos) << c.name << ": " << r.Message;
    // Also catches a partial download left behind, since any additional file changes the map.
    EXPECT_EQ(Snapshot(fFolder), before) << c.name;
    EXPECT_EQ(Load()->Manifest.Serial, 5u) << c.name;
  }
}

TEST_F(FirmwareStoreTest, ExpiryNamesTheExpiryAndTheClock) {
  // The trusted key signs it and the store is still empty, so the expiry is the only ground for
  // refusal.
  const TPublished old = test::Publish(SensorSet(0x0B), 1, fKey, -1s);
  // One reading of the clock, so that a second passing cannot change the text.
  const TManifestTime now = Now();
  TLocalHttpServer server(old.Files("/fw/"));
  const TRefreshResult r = fStore.Refresh(server.BaseAddress() + "fw/", ShortLimits(), now);
  EXPECT_EQ(r.Message, "Refused: the manifest of set 1 expired at " + ManifestTimeText(old.Manifest.Expires) +
                           "; this machine's clock says " + ManifestTimeText(now));
  EXPECT_FALSE(Load());
}

TEST_F(FirmwareStoreTest, AServerThatIsDownIsReported) {
  std::string address;
  {
    // Started only to get an address; the end of the block stops it, so nothing answers there when
    // the refresh runs.
    TLocalHttpServer server({});
    address = server.BaseAddress();
  }
  const TRefreshResult r = fStore.Refresh(address + "fw/", ShortLimits(), Now());
  EXPECT_EQ(r.Outcome, TRefreshOutcome::Refused);
  EXPECT_NE(r.Message.find("cannot reach the server"), std::string::npos) << r.Message;
  EXPECT_FALSE(Load());
}

// A crash after the new set's folder is in place and before its serial is
// recorded: the next start takes that whole, checked set and records it.
// One during the writing of the folder leaves the previous set in use.
TEST_F(FirmwareStoreTest, ACrashBetweenStoringAndRecordingLeavesOneWholeSet) {
  AcceptFirst();
  // A type of its own, so that no other exception can satisfy EXPECT_THROW.
  struct TCrash {};
  fStore.OnStored = [] { throw TCrash{}; };
  const TPublished six = test::Publish(SensorSet(0x0C), 6, fKey);
  EXPECT_THROW(RefreshFrom(six.Files("/fw/")), TCrash);
  // Cleared so that nothing after this point throws again.
  fStore.OnStored = nullptr;
  const fs::path source = fFolder / "firmware-source";
  // Stands for a folder whose writing was cut short. Its number is higher than 6 and its manifest
  // is broken, yet the load must pass over it without reporting a problem.
  fs::create_directories(source / "set-7.partial");
  std::ofstream(source / "set-7.partial" / "manifest.json") << "{";
  auto stored = Load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Manifest.Serial, 6u);
  EXPECT_TRUE(fProblem.empty()) << fProblem;
  // The interrupted refresh never got as far as recording 6, so the load must have written it.
  std::ifstream serial(source / "accepted-serial");
  std::string text;
  std::getline(serial, text);
  EXPECT_EQ(text, "6");
  EXPECT_FALSE(fs::exists(source / "set-5"));
}

TEST_F(FirmwareStoreTest, AnEditedStoredSetIsRefusedWithOneLine) {
  AcceptFirst();
  const fs::path set = fFolder / "firmware-source" / "set-5" / kSignedSetFileName;
  {
    // Opening with both in and out keeps the file's content; out alone would empty it.
    std::fstream file(set, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites one byte and keeps the length, so it takes the SHA-256 to notice the edit.
    file.seekp(2000);
    file.put('\x55');
  }
  EXPECT_FALSE(Load());
  EXPECT_EQ(fProblem,
            "The stored firmware set 5 is refused: The set file's SHA-256 differs from its manifest's; the built-in "
            "set is used");
  // Refreshing the same manifest fetches the set again.
  EXPECT_EQ(RefreshFrom(fFive.Files("/fw/")).Outcome, TRefreshOutcome::Accepted);
  EXPECT_TRUE(Load());
}

// The stored set only ever raises a product's firmware above the built-in
// set's; images only the stored set has are added behind.
TEST(UpdaterImagesTest, TakesTheNewerImageOfEitherSet) {
  TTirloUsbFirmwareCollection builtIn;
  builtIn.AddFirmware(test::MakeImage(0x20, 3, 0x0A, "MSP430F235", 1));
  builtIn.AddFirmware(test::MakeImage(0x05, 3, 0x0B, "MSP430F235", 2));
  builtIn.AddFirmware(test::MakeImage(0x0A, 2, 0x06, "MSP430F167", 3));
  TStoredSet stored;
  stored.Manifest.Serial = 9;
  // The origin text shows only the date part of this time.
  stored.Fetched = "2026-12-18T10:00:00Z";
  stored.Images.AddFirmware(test::MakeImage(0x20, 3, 0x0B, "MSP430F235", 4));  // newer
  stored.Images.AddFirmware(test::MakeImage(0x05, 3, 0x09, "MSP430F235", 5));  // older
  stored.Images.AddFirmware(test::MakeImage(0x13, 3, 0x0A, "MSP430F235", 6));  // only here
  const TUpdaterImages merged = MergeImages(builtIn, &stored);
  struct Case {
    uint16_t product, hardware, firmware;
    const char* origin;
  } cases[] = {{0x20, 3, 0x0B, "set 9, fetched 2026-12-18"},
               {0x05, 3, 0x0B, "built-in"},
               {0x0A, 2, 0x06, "built-in"},
               {0x13, 3, 0x0A, "set 9, fetched 2026-12-18"}};
  // Three built-in products and 0x13 make four: 0x20 and 0x05 are in both sets but count once
  // each.
  ASSERT_EQ(merged.Images.Count(), 4);
  for (const Case& c : cases) {
    const TTirloUsbFirmware* image = merged.Images.FindById(c.product, c.hardware);
    ASSERT_TRUE(image) << c.product;
    EXPECT_EQ(image->VersionFW(), c.firmware) << c.product;
    EXPECT_EQ(merged.OriginOf(c.product, c.hardware), c.origin) << c.product;
  }
  // Without a stored set, each of the three images is marked built-in.
  EXPECT_EQ(MergeImages(builtIn, nullptr).Origins, std::vector<std::string>(3, "built-in"));
}

}  // namespace
}  // namespace tirlo
