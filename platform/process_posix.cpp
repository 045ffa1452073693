#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "base/text_format.h"
#include "platform/process.h"

extern char** environ;

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// The process groups of the children that streamProcess calls wait for. A child leaves the set
// before it can be reaped, so a group id here never belongs to someone else.
std::mutex runningMu;
std::set<pid_t> running;

// Keeps the child's group in `running` until the waiting ends.
struct RunningChild {
  pid_t pid;
  explicit RunningChild(pid_t p) : pid(p) {
    std::lock_guard lock(runningMu);
    running.insert(pid);
  }
  void leave() {
    std::lock_guard lock(runningMu);
    running.erase(pid);
  }
  ~RunningChild() { leave(); }
};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Spawn settings that every child gets: default signal dispositions and an empty signal mask,
// so that a SIGPIPE the agent ignores, or a signal it blocks, does not carry over.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr(bool ownGroup, bool newSession) {
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    posix_spawnattr_setpgroup(&attr, 0);  // a new group led by the child
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

std::vector<char*> makeArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

Error exitError(int status) {
  if (WIFEXITED(status)) return Error{format("exit status %d", WEXITSTATUS(status))};
  if (WIFSIGNALED(status)) return Error{format("signal: %s", strsignal(WTERMSIG(status)))};
  return Error{format("wait status %d", status)};
}

// Waits for the child's exit until the deadline. The output pipe has closed by then, so the
// child is normally gone already; a short polling loop covers the rest.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // ECHILD: someone set SIGCHLD to be ignored, so the system reaped the child itself and its
    // status is lost. Its output is complete, which is what callers need.
    if (r < 0 && errno == ECHILD) return 0;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

ProcessEnd streamProcess(std::chrono::milliseconds limit, const std::string& program,
                         const std::vector<std::string>& args, const OutputChunks& onOutput) {
  const auto deadline = Clock::now() + limit;

  // Both ends are close-on-exec, so a child that another thread starts at the same moment never
  // inherits them; our child gets the write end only as its descriptors 1 and 2.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {posixError("pipe2", errno)};
  Fd readEnd{fds[0]}, writeEnd{fds[1]};

  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, writeEnd.fd, 1);
  posix_spawn_file_actions_adddup2(&actions.fa, writeEnd.fd, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else either, should some library have left a descriptor inheritable.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
#endif
  SpawnAttr attr(/*ownGroup=*/true, /*newSession=*/false);

  auto argv = makeArgv(program, args);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, program.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  writeEnd.reset();
  if (err != 0) return {posixError("exec " + program, err)};
  RunningChild registered(pid);

  // Read until every holder of the write end (the child and whatever it started) has closed it.
  bool closed = false;
  char buf[65536];
  // A reader that throws must not leave the child running behind it.
  struct KillUnlessDone {
    RunningChild& child;
    bool done = false;
    ~KillUnlessDone() {
      if (done) return;
      const pid_t pid = child.pid;
      child.leave();  // before the reaping, as below
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } guard{registered};
  while (!closed) {
    int wait = millisUntil(deadline);
    if (wait == 0) break;
    pollfd p{readEnd.fd, POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
    if (got > 0) {
      onOutput(std::string_view(buf, static_cast<size_t>(got)));
    } else if (got == 0 || errno != EINTR) {
      closed = true;
    }
  }

  guard.done = true;
  // Unregistered while the child is certainly unreaped (see `running`).
  registered.leave();
  std::optional<int> status = closed ? waitUntil(pid, deadline) : std::nullopt;
  if (!status) {
    // The limit passed. The group still exists, because its leader is not reaped yet, so the
    // kill reaches every member, grandchildren included.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {Error{program + " timed out"}, true};
  }
  if (*status != 0) return {exitError(*status)};
  return {};
}

void stopRunningChildren() {
  std::lock_guard lock(runningMu);
  for (pid_t pid : running) ::kill(-pid, SIGKILL);
}

void startDetached(const std::string& program, const std::vector<std::string>& args) {
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, 1, 2);
  // A session of its own: the terminal's Ctrl+C meant for the agent does not reach it.
  SpawnAttr attr(/*ownGroup=*/false, /*newSession=*/true);
  auto argv = makeArgv(program, args);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), &actions.fa, &attr.attr, argv.data(), environ) != 0)
    return;
  // Reap it whenever it ends, so that it does not linger as a zombie.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<void> setEnvironmentVariable(const std::string& name,
                                    const std::optional<std::string>& value) {
  int r = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (r != 0) return posixFailure("setenv", name);
  return {};
}

}  // namespace tarvo
