#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/record_decode.h"
#include "probes/windows/scripts.h"

namespace tarvo {

std::vector<DiskHealth> collectDiskHealth() {
  std::vector<DiskHealth> disks;
  if (!psJSONArray(std::string(scripts::kDiskHealth), disks)) return {};
  return disks;
}

}  // namespace tarvo
