#include "platform/memory_info.h"
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/scripts.h"

namespace tarvo {
namespace {

struct AvailableRAM {
  double availableMb = 0;
};
// Mebibytes, whatever the key says.
struct TotalRAM {
  double ramGb = 0;
};

void decodeFields(FieldDecoder& d, AvailableRAM& r) { d.field("availableMb", r.availableMb); }
void decodeFields(FieldDecoder& d, TotalRAM& r) { d.field("ramGb", r.ramGb); }

}  // namespace

double availableRAMMB() {
  AvailableRAM r;
  if (psJSON(std::string(scripts::kAvailableRam), r) && r.availableMb > 0) return r.availableMb;
  // Without an answer the buffer would go unbounded by free memory; the system's own figure
  // is a real reading, so it keeps the limit in force.
  auto own = availableMemoryMB();
  return own ? *own : 0;
}

double totalRAMMB() {
  TotalRAM r;
  if (psJSON(std::string(scripts::kTotalRam), r) && r.ramGb > 0) return r.ramGb;
  auto own = totalMemoryMB();
  return own ? *own : 0;
}

}  // namespace tarvo
