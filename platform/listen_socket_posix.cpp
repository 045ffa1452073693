/*
 * Applies socket options and the descriptor limit through POSIX calls. prepareListenSocket reports
 * a failure to its caller, while the other two functions are best effort and drop the outcome.
 */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "platform/listen_socket.h"

namespace tarvo {

Result<void> prepareListenSocket(std::uintptr_t nativeSocket) {
  int on = 1;
  // Needed before bind, since that is when the system checks whether the address is taken.
  if (setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return posixFailure("setsockopt");
  return {};
}

void raiseOpenFileLimit() {
  rlimit limit{};
  // A process may raise its soft limit as far as the hard one without privileges; if they are
  // equal, nothing is left to gain.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
}

void limitUnsentBytes(std::uintptr_t nativeSocket, int bytes) {
#ifdef TCP_NOTSENT_LOWAT
  (void)setsockopt(static_cast<int>(nativeSocket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes,
                   sizeof bytes);
#else
  (void)nativeSocket;
  (void)bytes;
#endif
}

}  // namespace tarvo
