// The environment on Linux.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/linux/linux_platform.h"

namespace tirlo {
namespace {

// An environment variable that holds an absolute path.
std::optional<std::filesystem::path> AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

class TLinuxEnvironment : public TEnvironment {
 public:
  // $XDG_DATA_HOME, else $HOME/.local/share, whether or not it exists yet.
  // A relative value is no usable folder (the XDG rules ignore it), so it
  // never leads into the working directory; without either, empty.
  std::filesystem::path LocalDataFolder() override {
    if (auto xdg = AbsoluteVariable("XDG_DATA_HOME")) return *xdg;
    if (auto home = AbsoluteVariable("HOME")) return *home / ".local" / "share";
    return {};
  }

  // $XDG_CONFIG_HOME, else $HOME/.config, by the same rules.
  std::filesystem::path ConfigFolder() override {
    if (auto xdg = AbsoluteVariable("XDG_CONFIG_HOME")) return *xdg;
    if (auto home = AbsoluteVariable("HOME")) return *home / ".config";
    return {};
  }

  uint32_t TickCount() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
  }

  void DebugOutput(std::string_view text) override {
    if (std::getenv("TIRLO_DEBUG_OUTPUT"))
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }

  TWinVer OsRelease() override { return TWinVer::Unknown; }
};

}  // namespace

std::unique_ptr<TEnvironment> CreateLinuxEnvironment() { return std::make_unique<TLinuxEnvironment>(); }

}  // namespace tirlo
