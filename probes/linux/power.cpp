#include "probes/linux/collectors.h"

namespace tarvo {

PowerInfo collectPowerInfoLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
