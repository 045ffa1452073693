/*
 * Takes memory figures from /proc/meminfo and converts them to whole mebibytes. The total falls
 * back on sysconf when that gives no figure; available memory has no fallback and returns the
 * error.
 */
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory_info.h"

namespace tarvo {
namespace {

// Reads one "Name:   12345 kB" line of /proc/meminfo.
[[nodiscard]] Result<double> meminfoMB(const std::string& name) {
  std::ifstream in("/proc/meminfo");
  if (!in) return fail("open /proc/meminfo: not available on this platform");
  std::string line;
  while (std::getline(in, line)) {
    // The colon belongs to the match, so a longer name that merely starts with this one is passed
    // over.
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    double kb = 0;
    std::string unit;
    if (!(fields >> kb >> unit) || unit != "kB") break;
    return std::round(kb / 1024);
  }
  return fail("/proc/meminfo has no readable " + name);
}

}  // namespace

Result<double> availableMemoryMB() { return meminfoMB("MemAvailable"); }

Result<double> totalMemoryMB() {
  if (auto mb = meminfoMB("MemTotal")) return mb;
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return fail("the physical memory size is not available");
  // Multiplying as double avoids overflow where long has 32 bits. 4194304 pages of 4096 bytes give
  // 16384.
  return std::round(static_cast<double>(pages) * static_cast<double>(size) / 1048576.0);
}

}  // namespace tarvo
