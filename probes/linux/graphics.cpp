#include "probes/linux/collectors.h"

namespace tarvo {

DisplayInfo collectDisplayInfoLinux(const std::filesystem::path&) { return {}; }

GPUInfo collectGPULinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
