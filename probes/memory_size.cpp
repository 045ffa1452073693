#include "probes/memory_size.h"

#include "platform/memory_info.h"
#include "probes/powershell.h"

namespace tarvo {
namespace {

struct AvailableRAM {
  double availableMb = 0;
};
struct TotalRAM {
  double ramGb = 0;  // mebibytes, whatever the key says
};

void decodeFields(FieldDecoder& d, AvailableRAM& r) { d.field("availableMb", r.availableMb); }
void decodeFields(FieldDecoder& d, TotalRAM& r) { d.field("ramGb", r.ramGb); }

}  // namespace

const char* const kAvailableRAMScript =
    "[pscustomobject]@{availableMb=[math]::Round((Get-CimInstance "
    "Win32_OperatingSystem).FreePhysicalMemory/1KB,0)} | ConvertTo-Json -Compress";
const char* const kTotalRAMScript =
    "[pscustomobject]@{ramGb=[math]::Round((Get-CimInstance "
    "Win32_ComputerSystem).TotalPhysicalMemory/1MB,0)} | ConvertTo-Json -Compress";

double availableRAMMB() {
  AvailableRAM r;
  if (psJSON(kAvailableRAMScript, r) && r.availableMb > 0) return r.availableMb;
  // Without an answer the buffer would go unbounded by free memory; the system's own figure
  // is a real reading, so it keeps the limit in force.
  auto own = availableMemoryMB();
  return own ? *own : 0;
}

double totalRAMMB() {
  TotalRAM r;
  if (psJSON(kTotalRAMScript, r) && r.ramGb > 0) return r.ramGb;
  auto own = totalMemoryMB();
  return own ? *own : 0;
}

}  // namespace tarvo
