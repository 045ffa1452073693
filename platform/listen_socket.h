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

}  // namespace tarvo
