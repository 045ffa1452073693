/*
 * Claims a listening port exclusively through Winsock; the other two functions are empty here.
 */
#include <winsock2.h>

#include "platform/listen_socket.h"
#include "platform/windows_text.h"

namespace tarvo {

Result<void> prepareListenSocket(std::uintptr_t nativeSocket) {
  BOOL on = TRUE;
  // Must come before bind, which is where the exclusive claim takes effect.
  if (setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return windowsFailure("setsockopt", static_cast<unsigned long>(WSAGetLastError()));
  return {};
}

void raiseOpenFileLimit() {}

void limitUnsentBytes(std::uintptr_t, int) {}

}  // namespace tarvo
