#include "probes/linux/collectors.h"

namespace tarvo {

// Read in a later change; until then the inventory says it was not read.

nlohmann::json collectSystemLinux(const std::filesystem::path&) {
  return {{"error", "not read yet"}};
}

}  // namespace tarvo
