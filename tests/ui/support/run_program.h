#pragma once
// Starts a built program as a process of its own, as a user would, and waits
// for it or kills it; implemented once per system (support/posix/,
// support/win32/).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tirlo::test {

// Runs program with args, its standard input empty and its standard output
// and error both written to outputFile; the exit code, or -1 when the
// program could not run or did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputFile);

// The same program running while the test goes on, which the test may kill
// at any moment, as a crash or the user would end it.
class TRunningProgram {
 public:
  // Started as RunProgram starts it; Running() tells whether that worked.
  TRunningProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& outputFile);
  // Kills it when it still runs.
  ~TRunningProgram();
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  bool Running() const { return fProcess != 0; }
  // Ends it at once (SIGKILL, TerminateProcess): nothing of its own runs after.
  void Kill();
  // Waits for its end: its exit code, or -1 when it did not exit normally
  // (killed) or never started.
  int Wait();

 private:
  intptr_t fProcess = 0;  // the process id, or its handle
};

}  // namespace tirlo::test
