/*
 * Reads both memory figures through memoryStatus, which wraps GlobalMemoryStatusEx, and rounds the
 * bytes to whole mebibytes.
 */
#include <windows.h>

#include <cmath>

#include "platform/memory_info.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

[[nodiscard]] Result<MEMORYSTATUSEX> memoryStatus() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return windowsFailure("GlobalMemoryStatusEx");
  return status;
}

// 8589934592 bytes give 8192.
double toMB(DWORDLONG bytes) { return std::round(static_cast<double>(bytes) / 1048576.0); }

}  // namespace

Result<double> availableMemoryMB() {
  auto status = memoryStatus();
  if (!status) return std::unexpected(status.error());
  return toMB(status->ullAvailPhys);
}

Result<double> totalMemoryMB() {
  auto status = memoryStatus();
  if (!status) return std::unexpected(status.error());
  return toMB(status->ullTotalPhys);
}

}  // namespace tarvo
