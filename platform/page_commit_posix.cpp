#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/page_commit.h"

namespace tarvo {

void commitPages(void* start, size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  // A kernel older than the headers refuses the request, which changes nothing.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
  const auto end = (reinterpret_cast<uintptr_t>(start) + size) / page * page;
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace tarvo
