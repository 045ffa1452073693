/*
 * Builds the ProbeSet for Windows by pairing each slot with its collector. Only windowsWords()
 * runs while the set is built; the collectors are stored as callables, so nothing on the machine
 * is probed until a caller invokes a slot.
 */
#include "probes/probe_set.h"
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"

namespace tarvo {

ProbeSet powershellProbes() {
  ProbeSet set;
  set.name = "powershell";
  set.words = windowsWords();
  set.system = collectSystem;
  set.display = collectDisplayInfo;
  set.gpu = collectGPU;
  set.d3dAssessment = [] { return runD3DAssessment(); };
  set.audio = collectAudioInfo;
  set.netAdapters = collectNetAdapters;
  set.diskHealth = collectDiskHealth;
  set.sensors = collectSensors;
  set.power = collectPowerInfo;
  set.security = collectSecurityInfo;
  set.stability = collectStabilityInfo;
  set.freeSpaceMB = volumeFreeMB;
  set.availableRAMMB = availableRAMMB;
  set.totalRAMMB = totalRAMMB;
  set.isAdmin = [] { return isAdmin(); };
  return set;
}

}  // namespace tarvo
