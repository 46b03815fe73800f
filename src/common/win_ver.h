#pragma once
// Windows releases, in the order in which they are compared.
#include <cstdint>

namespace tirlo {

enum class TWinVer {
  Unknown,
  Win2000,
  WinXP,
  WinXP64,
  WS2003,
  WinHS,
  WS2003R2,
  VISTA,
  WS2008,
  WS2008R2,
  WIN7,
  WS2012,
  WIN8,
  WS2012R2,
  WIN81,
};

// Older devices may not work with the USB 3.0 host drivers of Windows 8 and
// later; releases from WIN8 on in the order above count. WS2012 stands before
// WIN8 and does not count, nor does Unknown.
constexpr bool IsWindows8OrLater(TWinVer v) { return v >= TWinVer::WIN8; }

// What the system reports about itself (RtlGetVersion's record, and the
// system metric that marks Windows Server 2003 R2).
struct TWinVersionInfo {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint8_t ProductType = 1;  // 1 workstation, 2 domain controller, 3 server
  uint16_t SuiteMask = 0;   // 0x8000: Windows Home Server
  bool ServerR2 = false;
  bool Is64Bit = false;     // the system, not the program
};

// The release that `info` describes. Releases after Windows 8.1 count as
// WIN81 (servers as WS2012R2), so that the USB 3.0 rule holds there too;
// anything before Windows 2000 is Unknown.
TWinVer ClassifyWinVer(const TWinVersionInfo& info);

// The release's name as shown to people ("Windows 8.1", ...).
const char* WinVerName(TWinVer v);

}  // namespace tirlo
