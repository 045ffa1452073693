#include "probes/linux/collectors.h"

namespace tarvo {

std::vector<std::string> collectAudioInfoLinux(const std::filesystem::path&) { return {}; }

}  // namespace tarvo
