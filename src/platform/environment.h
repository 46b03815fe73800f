#pragma once
// What the program asks of its surroundings besides devices.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/win_ver.h"

namespace tirlo {

class TEnvironment {
 public:
  virtual ~TEnvironment() = default;

  // The current user's local application-data folder (CSIDL_LOCAL_APPDATA;
  // on Linux $XDG_DATA_HOME, else $HOME/.local/share, each only when it is an
  // absolute path). Any thread; never blocks. The folder and its parents may
  // not exist yet: the caller creates them. Empty when there is no usable
  // folder (no such variable, or only relative ones).
  virtual std::filesystem::path LocalDataFolder() = 0;

  // The current user's folder for settings files (CSIDL_APPDATA; on Linux
  // $XDG_CONFIG_HOME, else $HOME/.config, each only when it is an absolute
  // path). Any thread; never blocks. Empty when there is none, as in an
  // environment that stands in for the system's (the default).
  virtual std::filesystem::path ConfigFolder() { return {}; }

  // GetTickCount: milliseconds since an arbitrary start, wrapping at 2^32.
  // Any thread; never blocks.
  virtual uint32_t TickCount() = 0;

  // OutputDebugString: one diagnostic line for a debugger or log (stderr
  // off Windows, when TIRLO_DEBUG_OUTPUT is set). Any thread; never blocks.
  virtual void DebugOutput(std::string_view text) = 0;

  // The running Windows release; Unknown off Windows. Any thread.
  virtual TWinVer OsRelease() = 0;
};

// The environment of the machine the program runs on.
std::unique_ptr<TEnvironment> CreateSystemEnvironment();

}  // namespace tirlo
