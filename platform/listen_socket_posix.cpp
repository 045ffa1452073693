#include <errno.h>
#include <sys/socket.h>

#include "platform/listen_socket.h"

namespace tarvo {

Result<void> prepareListenSocket(std::uintptr_t nativeSocket) {
  int on = 1;
  if (setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::unexpected(posixError("setsockopt", errno));
  return {};
}

}  // namespace tarvo
