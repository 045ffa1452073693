/*
 * Picks a probe set by name and asks the file system for a folder's free space.
 */
#include "probes/probe_set.h"

#include <cmath>
#include <system_error>

#include "platform/system_info.h"

namespace tarvo {

Result<ProbeSet> probeSetNamed(std::string_view name) {
  if (name.empty()) return runsOnWindows() ? powershellProbes() : linuxProbes();
  if (name == "powershell") return powershellProbes();
  if (name == "linux") return linuxProbes();
  return fail("TARVO_PROBES must be \"powershell\" or \"linux\", not \"" + std::string(name) +
              "\"");
}

double fileSystemFreeMB(const std::filesystem::path& dir) {
  std::error_code ec;
  auto space = std::filesystem::space(dir, ec);
  if (ec) return 0;
  // 1048576 bytes make a mebibyte, so 1572864 available bytes give 1.5, which rounds to 2.
  return std::round(static_cast<double>(space.available) / 1048576.0);
}

}  // namespace tarvo
