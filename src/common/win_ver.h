#pragma once
// Windows releases, in the order in which they are compared.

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

// The release's name as shown to people ("Windows 8.1", ...).
const char* WinVerName(TWinVer v);

}  // namespace tirlo
