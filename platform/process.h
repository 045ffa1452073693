#pragma once

#include <chrono>
#include <functional>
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

// How a streamed run ended: none for exit status 0, otherwise the start failure, the exit status
// or "<program> timed out", as runProcess reports them; `timedOut` tells the last apart.
struct ProcessEnd {
  std::optional<Error> error;
  bool timedOut = false;
};

// Receives a child's output as it arrives, in pieces of any size: a line may span several calls.
using OutputChunks = std::function<void(std::string_view chunk)>;

// The streaming form of runProcess, with the same search, limit, killing and stopping. Nothing
// is kept: each piece of standard output and standard error goes to `onOutput` as it is read,
// always on the calling thread and never after the call returns, so a child may print any
// amount in bounded memory. When the limit passes, the pieces already handed over were real
// output; what they are worth is the caller's choice.
[[nodiscard]] ProcessEnd streamProcess(std::chrono::milliseconds limit, const std::string& program,
                                       const std::vector<std::string>& args,
                                       const OutputChunks& onOutput);

// Receives one line without its line break (a carriage return before it is kept). A line longer
// than the splitter's maximum arrives once, as its first `maxLine` bytes with `cut` set; the
// rest of it is skipped.
using OutputLines = std::function<void(std::string_view line, bool cut)>;

// Cuts a stream of pieces into lines while keeping at most one line's maximum in memory.
class LineSplitter {
 public:
  explicit LineSplitter(size_t maxLine) : maxLine_(maxLine) {}
  // Hands every line that `chunk` completes to `onLine`.
  void feed(std::string_view chunk, const OutputLines& onLine);
  // Hands over the last line when the stream did not end with a line break.
  void finish(const OutputLines& onLine);

 private:
  size_t maxLine_;
  std::string partial_;  // the current line's first bytes, at most maxLine_
  bool cut_ = false;     // the current line is longer than maxLine_
  bool any_ = false;     // the current line has begun
};

// streamProcess cut into lines of at most `maxLine` bytes (see LineSplitter). The last line
// arrives without a final line break too, unless the limit ended the run: then it was cut off
// mid-way and is dropped.
[[nodiscard]] ProcessEnd streamProcessLines(std::chrono::milliseconds limit,
                                            const std::string& program,
                                            const std::vector<std::string>& args, size_t maxLine,
                                            const OutputLines& onLine);

// Kills every child that a runProcess or streamProcess call is waiting for, with everything it
// started; those calls then return at once with the child's failure. For shutting down: a query
// that would run to its time limit must neither hold up the agent's exit nor outlive it.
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
