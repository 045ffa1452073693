#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tarvo {

// The network stage's two reachability checks, through the system's own resolver and sockets.
// Both block their caller; neither observes a cancellation.

// Opens a TCP connection to `host` (a name or a numeric address) on `port` and closes it at
// once. The connect must complete within `limit`; a name is looked up first, outside that
// limit. With several addresses, each is tried in turn within what is left of the limit.
[[nodiscard]] Result<void> tcpConnect(const std::string& host, uint16_t port,
                                      std::chrono::milliseconds limit);

// Looks `name` up with the system resolver. The error is "lookup NAME: " followed by the
// resolver's own text.
[[nodiscard]] Result<void> resolveHost(const std::string& name);

}  // namespace tarvo
