#include "probes/linux/collectors.h"

namespace tarvo {

std::vector<NetAdapter> collectNetAdaptersLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
