#pragma once
// The resolution a window is shown at. The program declares itself aware of
// each monitor's resolution (its manifest) and scales its design sizes,
// given at 96 dots per inch. The per-monitor calls exist from Windows 10 on
// and are looked up at run time; older systems give the system resolution.
#include "ui/win32/windows_api.h"

namespace tirlo {

inline constexpr int kDesignDpi = 96;

int WindowDpi(HWND window);
// `size` (pixels at 96 dots per inch) at `dpi`.
int Scale(int size, int dpi);
// The outer rectangle of a window with the client rectangle `rect`.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);

}  // namespace tirlo
