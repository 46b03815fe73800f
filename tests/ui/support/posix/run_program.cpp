#include "ui/support/run_program.h"

#include <sys/wait.h>

#include <cstdlib>

namespace tirlo::test {
namespace {

// Single quotes for the shell; a quote inside ends and reopens them.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputFile) {
  std::string command = ShellQuoted(program);
  for (const auto& arg : args) command += " " + ShellQuoted(arg);
  command += " > " + ShellQuoted(outputFile.string()) + " 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tirlo::test
