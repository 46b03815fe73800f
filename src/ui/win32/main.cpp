// tirlo-fwupd.exe: the updater window (docs/windows.md). A window program
// without a console of its own; started from a console, it writes its
// command-line messages there.
#include "ui/win32/windows_api.h"
#include <shellapi.h>

#include <string>
#include <vector>

#include "ui/win32/win32_program.h"
#include "ui/win32/win32_text.h"

namespace {

// The command line as the system has it, in UTF-8 whatever the code page.
std::vector<std::string> Arguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) arguments.push_back(tirlo::Narrow(wide[i]));
  if (wide) LocalFree(wide);
  return arguments;
}

}  // namespace

int main() {
  tirlo::UseParentConsole();
  std::vector<std::string> arguments = Arguments();
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return tirlo::RunWin32Program(static_cast<int>(arguments.size()), argv.data());
}
