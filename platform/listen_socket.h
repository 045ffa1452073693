#pragma once

#include <cstdint>

#include "platform/error.h"

namespace tarvo {

// Prepares a fresh, unbound TCP socket for listening. On POSIX it allows a quick restart on a
// port whose old connections linger in TIME_WAIT; on Windows it claims the port exclusively,
// because there the same option would let a second agent bind a port the first one holds.
Result<void> prepareListenSocket(std::uintptr_t nativeSocket);

}  // namespace tarvo
