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
  // off Windows $XDG_DATA_HOME, else ~/.local/share). Any thread; never
  // blocks. Empty when it cannot be found. The folder may not exist yet.
  virtual std::filesystem::path LocalDataFolder() = 0;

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
