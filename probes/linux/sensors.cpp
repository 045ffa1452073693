#include "probes/linux/collectors.h"

namespace tarvo {

SensorSnapshot collectSensorsLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
