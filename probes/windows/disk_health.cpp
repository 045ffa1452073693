#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/record_decode.h"
#include "probes/windows/scripts.h"

namespace tarvo {

std::vector<DiskHealth> collectDiskHealth() {
  std::vector<DiskHealth> disks;
  if (!psJSONArray(std::string(scripts::kDiskHealth), disks)) return {};
  // The query writes 0 for every counter of a disk whose reliability counter it could not read:
  // without administrator rights that is every disk, with them a bus that keeps none.
  std::optional<bool> admin;
  for (auto& d : disks) {
    if (d.tempC != 0 || d.wear != 0 || d.powerOnHours != 0 || d.readErrors != 0 ||
        d.writeErrors != 0)
      continue;
    if (!admin) admin = isAdmin();
    d.reason = *admin ? "the device reports no SMART data" : "needs administrator";
  }
  return disks;
}

}  // namespace tarvo
