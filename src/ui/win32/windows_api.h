#pragma once
// The Windows API for the window program. <windows.h> defines CreateWindow
// as a macro, which would rename the seam's TMessageLoop::CreateWindow in
// every file that also uses the message loop.
#include <windows.h>

#undef CreateWindow
