#include "common/win_ver.h"

namespace tirlo {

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
    case TWinVer::Unknown: break;
  }
  return "Unknown";
}

}  // namespace tirlo
