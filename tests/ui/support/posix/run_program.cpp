/*
 * Runs a program either to its end through the shell or as a direct child that can be killed
 * midway. The direct child is forked without a shell, so the stored id is the program's own and a
 * kill reaches it. That id is 0 when there is nothing to wait for, and Kill and Wait then leave
 * the system alone.
 */
#include "ui/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tirlo::test {
namespace {

// Single quotes for the shell; a quote inside ends and reopens them.
std::string ShellQuoted(const std::string& text) {
  // For example, it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputFile) {
  std::string command = ShellQuoted(program);
  for (const auto& arg : args) command += " " + ShellQuoted(arg);
  // The file redirection comes first, so 2>&1 sends errors to the file too.
  command += " > " + ShellQuoted(outputFile.string()) + " 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The child's streams are set up before exec: nothing but async-signal-safe
// calls between fork and exec.
TRunningProgram::TRunningProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& outputFile) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Close-on-exec drops these two descriptors at exec; copies made by dup2 do not carry the flag.
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = input >= 0 && output >= 0 ? ::fork() : -1;
  if (pid == 0) {
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (input >= 0) ::close(input);
  if (output >= 0) ::close(output);
  if (pid > 0) fProcess = pid;
}

TRunningProgram::~TRunningProgram() {
  Kill();
  Wait();
}

// The check matters because kill with id 0 would signal the test's whole process group.
void TRunningProgram::Kill() {
  if (fProcess != 0) ::kill(static_cast<pid_t>(fProcess), SIGKILL);
}

int TRunningProgram::Wait() {
  if (fProcess == 0) return -1;
  int status = 0;
  pid_t done = ::waitpid(static_cast<pid_t>(fProcess), &status, 0);
  // Once reaped, the id may be reused, so it is cleared before a later Kill could hit another
  // process.
  fProcess = 0;
  if (done <= 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tirlo::test
