/*
 * Answers the system queries from kernel calls and environment variables.
 */
#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system_info.h"

namespace tarvo {

Result<void> cryptoRandom(std::span<unsigned char> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues behind
    // those already filled. Flags 0 make it wait until the kernel's source is initialised.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixFailure("getrandom");
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<std::filesystem::path> configDir() {
  // A variable that is set but empty counts as unset. A relative path is an error and does not
  // fall through to $HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    std::filesystem::path p{xdg};
    if (p.is_absolute()) return p;
    return fail("path in $XDG_CONFIG_HOME is relative");
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path{home} / ".config";
  }
  return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
}

std::string hostname() {
  char buf[256] = {};
  // The last byte is held back and stays zero, so even a truncated name is terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool runsOnWindows() { return false; }

bool runsAsRoot() { return geteuid() == 0; }

}  // namespace tarvo
