#include "probes/linux/collectors.h"

namespace tarvo {

double availableRAMMBLinux(const std::filesystem::path&) { return 0; }

double totalRAMMBLinux(const std::filesystem::path&) { return 0; }

}  // namespace tarvo
