#pragma once

#include <cstddef>

namespace tarvo {

// Gives the whole pages within [start, start + size) their memory now, in one call, instead of
// one page fault at a time as they are first written; for a large buffer that is about to be
// filled anyway. Where the system cannot (Windows, or a Linux before 5.14) this does nothing
// and the pages come as they are touched.
void commitPages(void* start, size_t size) noexcept;

}  // namespace tarvo
