/*
 * Takes the window program from its command line to its exit status: options are parsed, the
 * platform opened, then the window built and run, and a failure at any step ends the program with
 * a status of its own. Texts for the user go through Tell, which picks stream or box.
 */
#include "ui/win32/win32_program.h"

#include "ui/win32/windows_api.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "ui/common/exit_codes.h"
#include "ui/common/window_command_line.h"
#include "ui/win32/updater_window.h"
#include "ui/win32/win32_text.h"

namespace tirlo {
namespace {

bool LeadsSomewhere(DWORD stream) {
  HANDLE handle = GetStdHandle(stream);
  // A handle may be set and still lead nowhere, so its file type is asked as well.
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// To the standard stream when it leads somewhere; a window program started
// from the desktop has none, and shows the text in a box.
void Tell(const std::string& text, bool error) {
  if (text.empty()) return;
  std::ostream& out = error ? std::cerr : std::cout;
  if (LeadsSomewhere(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
    out << text << std::flush;
    return;
  }
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(kAppTitle).c_str(), MB_OK | (error ? MB_ICONERROR : 0));
}

}  // namespace

void UseParentConsole() {
  // One usable stream is enough to leave both alone; reopening would undo a redirection.
  if (LeadsSomewhere(STD_OUTPUT_HANDLE) || LeadsSomewhere(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* stream = nullptr;
  freopen_s(&stream, "CONOUT$", "w", stdout);
  freopen_s(&stream, "CONOUT$", "w", stderr);
}

int RunWin32Program(int argc, char** argv) {
  TWindowCommandLine o;
  if (auto code = o.Parse(argc, argv, false, Tell)) return *code;
  std::unique_ptr<TProgramPlatform> platform = o.OpenPlatform(nullptr, Tell);
  if (!platform) return kWindowExitScenario;
  // Declared after the platform and before the app, so the app is destroyed first and the platform
  // last.
  TUpdaterWindow window;
  TWindowProgram app(window, o.Settings.Settings(), platform->Scenario(), o.Options);
  if (!app.Start()) return kWindowExitStartFailed;
  return app.Run();
}

}  // namespace tirlo
