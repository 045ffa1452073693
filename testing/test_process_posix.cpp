/*
 * Starts, identifies and probes processes through POSIX calls and Linux's /proc.
 */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>

#include "base/text_format.h"
#include "testing/test_process.h"

extern char** environ;

namespace tarvo {

std::vector<std::string> programArguments(int argc, char** argv) {
  // With argc 0 both ends of the range are argv, which gives an empty list instead of a range that
  // runs backwards.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

Result<long long> startCopyOfSelf(const std::vector<std::string>& args) {
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data()};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number, so err is passed on and not errno. With null file
  // actions and attributes the child keeps this process's standard streams and process group.
  int err = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return posixFailure("posix_spawn", err);
  return static_cast<long long>(pid);
}

long long currentProcessId() { return static_cast<long long>(::getpid()); }

bool processRunning(long long pid) {
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but may not be
  // signalled.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
  // Still known to the kernel: a zombie has ended, it only waits for its parent to reap it.
  std::ifstream stat(format("/proc/%lld/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The program name stands in parentheses and may hold ")" itself, so the last one counts: in "42
  // (a) b) Z 1" the state is two characters after it.
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace tarvo
