/*
 * Provides a commitPages that does nothing, so callers need no platform check.
 */
#include "platform/page_commit.h"

namespace tarvo {

void commitPages(void*, size_t) noexcept {}

}  // namespace tarvo
