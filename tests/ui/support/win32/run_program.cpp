/*
 * Starts programs with CreateProcess and collects their exit codes through the process handle.
 * Both ways of running share one start routine, which hands the open handle to its caller; waiting
 * on it also closes it. A running program keeps that handle in its process field, where 0 means
 * never started or already waited for.
 */
#include "ui/support/run_program.h"

#include <windows.h>

namespace tirlo::test {
namespace {

// A command-line argument quoted as the C runtime splits it again: inside
// quotes, backslashes are literal unless they come before a quote.
std::string Quoted(const std::string& arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the backslashes are doubled and one more escapes the quote: a\"b becomes
    // a\\\"b, three from one. Before other characters they stay as they are, so C:\dir is
    // unchanged.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

HANDLE Inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// The process handle of the started program; null when it did not start.
HANDLE StartProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& outputFile) {
  // CreateProcess gets no separate application name below, so it takes the program from this first
  // quoted part.
  std::string commandLine = Quoted(program);
  for (const auto& arg : args) commandLine += " " + Quoted(arg);
  const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  const HANDLE output = CreateFileW(outputFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE started = nullptr;
  if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(input);
    startup.hStdOutput = Inheritable(output);
    // The same handle as standard output, already marked inheritable by the line above.
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      CloseHandle(process.hThread);
      started = process.hProcess;
    }
  }
  // A started child holds its own inherited copies, so the parent's are closed whether or not the
  // start worked.
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  return started;
}

// The exit code, once the process has ended; the handle is closed.
int WaitForExit(HANDLE process) {
  int code = -1;
  DWORD exitCode = 0;
  if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exitCode))
    code = static_cast<int>(exitCode);
  CloseHandle(process);
  return code;
}

// The exit code a killed program ends with.
constexpr UINT kKilledExitCode = 137;

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputFile) {
  HANDLE process = StartProgram(program, args, outputFile);
  return process ? WaitForExit(process) : -1;
}

TRunningProgram::TRunningProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& outputFile)
    : fProcess(reinterpret_cast<intptr_t>(StartProgram(program, args, outputFile))) {}

TRunningProgram::~TRunningProgram() {
  Kill();
  Wait();
}

void TRunningProgram::Kill() {
  if (fProcess != 0) TerminateProcess(reinterpret_cast<HANDLE>(fProcess), kKilledExitCode);
}

int TRunningProgram::Wait() {
  if (fProcess == 0) return -1;
  int code = WaitForExit(reinterpret_cast<HANDLE>(fProcess));
  fProcess = 0;
  // A killed process still yields an exit code here, so the 137 set by Kill is turned into -1.
  return code == static_cast<int>(kKilledExitCode) ? -1 : code;
}

}  // namespace tirlo::test
