// The graphics stage's probes: the adapter query and the Direct3D assessment.
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/scripts.h"

namespace tarvo {

// The keys the adapter query prints; nativeScore and nativeNote are the stage's own.
void decodeFields(FieldDecoder& d, GPUInfo& g) {
  d.field("name", g.name);
  d.field("vendor", g.vendor);
  d.field("driver", g.driver);
  d.field("memoryMb", g.memoryMB);
  d.field("resolution", g.resolution);
  d.field("refreshHz", g.refreshHz);
}

GPUInfo collectGPU() {
  GPUInfo g;
  // A failure is not reported: whatever decoded with the right kind stands, the rest stays
  // empty or 0, and the stage shows that.
  (void)psJSON(std::string(scripts::kGpu), g);
  return g;
}

ProcessOutput runD3DAssessment(std::chrono::milliseconds limit) {
  return execOutput(limit, "winsat", {"d3d", "-v"});
}

}  // namespace tarvo
