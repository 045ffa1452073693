#include "probes/linux/collectors.h"

namespace tarvo {

SecurityInfo collectSecurityInfoLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
