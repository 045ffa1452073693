#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// Process helpers for the test children (the PowerShell stand-in, print_argv) and for tests
// that check what those children left running. Not part of the agent.
namespace tarvo {

// This program's arguments after the program name, as UTF-8. On Windows they are read from the
// wide command line, so any text survives.
std::vector<std::string> programArguments(int argc, char** argv);

// Starts another copy of this program with `args`, sharing this program's standard output and
// standard error (and so its process group or job), and does not wait for it. Returns the new
// process's id.
[[nodiscard]] Result<long long> startCopyOfSelf(const std::vector<std::string>& args);

// This process's id.
long long currentProcessId();

// Whether the process with this id still runs. A process that has ended but is not yet reaped
// counts as ended.
bool processRunning(long long pid);

}  // namespace tarvo
