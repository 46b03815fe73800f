/*
 * Maps the version figures reported by Windows to a TWinVer release, and a release to its display
 * name. Major and minor number narrow the choice, then the product type separates workstation from
 * server releases that share a number.
 */
#include "common/win_ver.h"

namespace tirlo {

TWinVer ClassifyWinVer(const TWinVersionInfo& info) {
  // Any other product type, domain controllers included, counts as a server.
  const bool workstation = info.ProductType == 1;
  if (info.Major == 5) {
    if (info.Minor == 0) return TWinVer::Win2000;
    if (info.Minor == 1) return TWinVer::WinXP;
    if (info.Minor == 2) {
      // Version 5.2 is shared by XP x64 and the 2003 servers.
      if (workstation && info.Is64Bit) return TWinVer::WinXP64;
      // Tested before ServerR2, so the suite bit decides when both are set.
      if (info.SuiteMask & 0x8000) return TWinVer::WinHS;
      return info.ServerR2 ? TWinVer::WS2003R2 : TWinVer::WS2003;
    }
    return TWinVer::Unknown;
  }
  if (info.Major == 6) {
    switch (info.Minor) {
      case 0: return workstation ? TWinVer::VISTA : TWinVer::WS2008;
      case 1: return workstation ? TWinVer::WIN7 : TWinVer::WS2008R2;
      case 2: return workstation ? TWinVer::WIN8 : TWinVer::WS2012;
      default: return workstation ? TWinVer::WIN81 : TWinVer::WS2012R2;
    }
  }
  // Windows 10 reports major version 10 and ends here.
  if (info.Major > 6) return workstation ? TWinVer::WIN81 : TWinVer::WS2012R2;
  return TWinVer::Unknown;
}

const char* WinVerName(TWinVer v) {
  switch (v) {
    case TWinVer::Win2000: return "Windows 2000";
    case TWinVer::WinXP: return "Windows XP";
    case TWinVer::WinXP64: return "Windows XP Professional x64 Edition";
    case TWinVer::WS2003: return "Windows Server 2003";
    case TWinVer::WinHS: return "Windows Home Server";
    case TWinVer::WS2003R2: return "Windows Server 2003 R2";
    case TWinVer::VISTA: return "Windows Vista";
    case TWinVer::WS2008: return "Windows Server 2008";
    case TWinVer::WS2008R2: return "Windows Server 2008 R2";
    case TWinVer::WIN7: return "Windows 7";
    case TWinVer::WS2012: return "Windows Server 2012";
    case TWinVer::WIN8: return "Windows 8";
    case TWinVer::WS2012R2: return "Windows Server 2012 R2";
    case TWinVer::WIN81: return "Windows 8.1";
    // Leaves the switch for the common fallback, which also serves values outside the enumeration.
    case TWinVer::Unknown: break;
  }
  return "Unknown";
}

}  // namespace tirlo
