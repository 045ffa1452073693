#pragma once

#include <string>

namespace tarvo {

// The one-line PowerShell queries of the memory sizes: {"availableMb":N} from
// Win32_OperatingSystem.FreePhysicalMemory and {"ramGb":N} (mebibytes despite the key) from
// Win32_ComputerSystem.TotalPhysicalMemory.
extern const char* const kAvailableRAMScript;
extern const char* const kTotalRAMScript;

// Free physical memory in mebibytes. The management query answers first; when it cannot
// (no PowerShell, time-out, bad output) the operating system's own figure stands in, and 0
// means that neither could be read.
double availableRAMMB();

// Usable physical memory in mebibytes, from the same two sources in the same order; 0 when
// neither can be read.
double totalRAMMB();

}  // namespace tarvo
