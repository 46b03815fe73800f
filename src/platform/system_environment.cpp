// The environment off Windows.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/environment.h"

namespace tirlo {
namespace {

class TSystemEnvironment : public TEnvironment {
 public:
  // A variable set to the empty string counts as unset, so the search moves on from XDG_DATA_HOME
  // to HOME. With neither, the result is an empty path.
  std::filesystem::path LocalDataFolder() override {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
      return std::filesystem::path(home) / ".local" / "share";
    return {};
  }

  uint32_t TickCount() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, so the count wraps to 0 every 2^32 ms (about 49.7 days).
    return static_cast<uint32_t>(ms.count());
  }

  void DebugOutput(std::string_view text) override {
    // The variable's presence turns output on, even with an empty value. The view need not end in
    // a zero, so its length is passed as the precision.
    if (std::getenv("TIRLO_DEBUG_OUTPUT"))
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }

  TWinVer OsRelease() override { return TWinVer::Unknown; }
};

}  // namespace

std::unique_ptr<TEnvironment> CreateSystemEnvironment() { return std::make_unique<TSystemEnvironment>(); }

}  // namespace tirlo
