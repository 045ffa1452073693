#include <windows.h>

#include <bit>

#include "platform/processor_count.h"

namespace tarvo {

int logicalProcessorCount() {
  // On a machine with more than one processor group, threads spread over all groups, so the
  // single-group affinity mask would undercount.
  if (GetActiveProcessorGroupCount() > 1) {
    DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (all > 0) return static_cast<int>(all);
  }
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<unsigned long long>(process));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace tarvo
