#pragma once
// Starts a built program as a process of its own, as a user would, and waits
// for it; implemented once per system (support/posix/, support/win32/).
#include <filesystem>
#include <string>
#include <vector>

namespace tirlo::test {

// Runs program with args, its standard input empty and its standard output
// and error both written to outputFile; the exit code, or -1 when the
// program could not run or did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputFile);

}  // namespace tirlo::test
