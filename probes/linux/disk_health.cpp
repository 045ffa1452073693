#include "probes/linux/collectors.h"

namespace tarvo {

std::vector<DiskHealth> collectDiskHealthLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
