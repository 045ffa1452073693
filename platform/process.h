#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

// What a finished child left behind: everything it wrote to standard output and standard error
// (one pipe, so the two streams interleave in the order it wrote them), with leading and
// trailing white space removed, and the outcome: none for exit status 0, otherwise the start
// failure, the exit status ("exit status 3"), or "<program> timed out". The output is kept
// even when the outcome is an error, except on a time-out, which drops it.
struct ProcessOutput {
  std::string output;
  std::optional<Error> error;
};

// Runs `program` with `args` and waits at most `limit` for it to exit and close its output.
//
// The program is looked up through the executable search path (on Windows: PATH, with PATHEXT
// when the name has no extension; the system folders are not searched first). The child
// inherits the environment, the working directory and the console; its standard input is the
// null device. When the limit passes, the child and everything it started are killed: on
// POSIX the child leads its own process group and the whole group gets SIGKILL; on Windows the
// child runs in a job object that is terminated. Blocks the calling thread; calls on different
// threads are independent, and no child ever holds another call's pipe open.
[[nodiscard]] ProcessOutput runProcess(std::chrono::milliseconds limit, const std::string& program,
                                       const std::vector<std::string>& args);

// Kills every child that a runProcess call is waiting for, with everything it started; those
// calls then return at once with the child's failure. For shutting down: a query that would run
// to its time limit must neither hold up the agent's exit nor outlive it.
void stopRunningChildren();

// Starts a program without waiting for it (for opening the browser). Standard input and output
// go to the null device. Every failure is ignored.
void startDetached(const std::string& program, const std::vector<std::string>& args);

// The Windows command-line form of `args`: each argument written so that the standard Windows
// parsing (CommandLineToArgvW and the C runtime) gives it back unchanged, separated by single
// blanks. An argument holding a blank or a tab is put in double quotes; an embedded double quote
// gets a backslash; backslashes directly before a double quote or before the closing quote are
// doubled; an empty argument is written as "". Pure; built on every platform so it can be tested
// anywhere.
std::string quoteWindowsArgs(const std::vector<std::string>& args);

// The process environment, which children inherit. Setting is not safe while another thread
// reads the environment; tests use it before they start children.
std::optional<std::string> environmentVariable(const std::string& name);
// Sets `name`, or removes it when `value` is absent.
[[nodiscard]] Result<void> setEnvironmentVariable(const std::string& name,
                                                  const std::optional<std::string>& value);

// The separator of folder lists such as PATH: ';' on Windows, ':' elsewhere.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

}  // namespace tarvo
