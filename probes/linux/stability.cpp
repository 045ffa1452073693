#include "probes/linux/collectors.h"

namespace tarvo {

StabilityInfo collectStabilityInfoLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
