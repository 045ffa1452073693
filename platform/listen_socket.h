#pragma once

#include <cstdint>

#include "base/error.h"

namespace tarvo {

// Prepares a fresh, unbound TCP socket for listening. On POSIX it allows a quick restart on a
// port whose old connections linger in TIME_WAIT; on Windows it claims the port exclusively,
// because there the same option would let a second agent bind a port the first one holds.
[[nodiscard]] Result<void> prepareListenSocket(std::uintptr_t nativeSocket);

// Raises this process's limit of open descriptors to the most it may have, so a server's
// connection cap, not the system's default limit, decides how many clients it holds. On
// Windows sockets have no such per-process limit and this does nothing.
void raiseOpenFileLimit();

// Lets a connected socket queue at most about `bytes` that the network has not yet taken, so
// that a write waits rather than copying megabytes into the kernel for a client that does not
// read. Bytes on their way (sent, not yet acknowledged) do not count, so a fast client's transfer
// keeps the window its path needs. Where the system has no such limit (Windows, which buffers a
// write only as far as the connection can send it) this does nothing; a failure changes nothing
// either, since the limit spares work and is not needed for correctness.
void limitUnsentBytes(std::uintptr_t nativeSocket, int bytes);

}  // namespace tarvo
