#include "ui/common/background_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "firmware/support/local_http_server.h"
#include "firmware/support/test_signing_key.h"

namespace tirlo {
namespace {

namespace fs = std::filesystem;

// A check is due with a source and a trusted key when the last one is a day
// old, or in the future (a clock set back); the check itself notes its time.
TEST(BackgroundRefresh, IsDueOnceADay) {
  const fs::path folder = fs::temp_directory_path() / ("tirlo-background-refresh-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  test::TTestSigningKey key;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  {
    test::TLocalHttpServer server({});
    TFirmwareStore(folder, {key.PublicKey()}).Refresh(server.BaseAddress(), RefreshLimits(), now);
  }
  struct Case {
    const char* name;
    std::string source;
    bool trusted;
    TManifestTime at;
    bool due;
  } cases[] = {
      {"just checked", "http://127.0.0.1:9/", true, now + std::chrono::hours(1), false},
      {"a day later", "http://127.0.0.1:9/", true, now + std::chrono::hours(24), true},
      {"clock set back", "http://127.0.0.1:9/", true, now - std::chrono::hours(1), true},
      {"no source", "", true, now + std::chrono::hours(48), false},
      {"no trusted key", "http://127.0.0.1:9/", false, now + std::chrono::hours(48), false},
  };
  for (const Case& c : cases) {
    std::vector<TPublicKey> keys;
    if (c.trusted) keys.push_back(key.PublicKey());
    TBackgroundRefresh refresh(c.source, keys, folder);
    EXPECT_EQ(refresh.Due(c.at), c.due) << c.name;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tirlo
