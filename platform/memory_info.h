#pragma once

#include "base/error.h"

namespace tarvo {

// Physical memory as the operating system reports it, in whole mebibytes (rounded). These
// are the platform's own figures, used where the management query cannot answer.

// Memory that can be handed to a program without swapping: MemAvailable on Linux, the
// available physical memory on Windows.
[[nodiscard]] Result<double> availableMemoryMB();

// Physical memory the operating system can use (slightly below the installed modules' sum).
[[nodiscard]] Result<double> totalMemoryMB();

}  // namespace tarvo
