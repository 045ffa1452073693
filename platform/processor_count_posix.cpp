#include <sched.h>
#include <unistd.h>

#include "platform/processor_count.h"

namespace tarvo {

int logicalProcessorCount() {
  // The affinity mask honours taskset and container CPU sets, which the online count ignores.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tarvo
