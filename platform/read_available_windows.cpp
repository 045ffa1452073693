/*
 * Fails at once on each call, without looking at the path or the deadline or calling back.
 */
#include "platform/read_available.h"

namespace tarvo {

Result<void> readAvailable(const std::filesystem::path&, std::chrono::steady_clock::time_point,
                           const OutputChunks&) {
  return fail("not available on this platform");
}

}  // namespace tarvo
