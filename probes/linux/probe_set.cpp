#include <filesystem>
#include <memory>

#include "platform/system_info.h"
#include "probes/linux/collectors.h"
#include "probes/linux/sensors.h"
#include "probes/probe_set.h"

namespace tarvo {

ProbeSet linuxProbes(const std::filesystem::path& root) {
  ProbeSet set;
  set.name = "linux";
  set.words = linuxWords();
  set.system = [root] { return collectSystemLinux(root); };
  set.display = [root] { return collectDisplayInfoLinux(root); };
  set.gpu = [root] { return collectGPULinux(root); };
  // Linux has no native graphics assessment; the graphics stage runs none.
  set.audio = [root] { return collectAudioInfoLinux(root); };
  set.netAdapters = [root] { return collectNetAdaptersLinux(root); };
  set.diskHealth = [root] { return collectDiskHealthLinux(root); };
  // The sensors remember their last /proc/stat reading: the load is the share since then.
  set.sensors = [root, meter = std::make_shared<CpuLoadMeter>()] {
    return collectSensorsLinux(root, *meter);
  };
  set.power = [root] { return collectPowerInfoLinux(root); };
  set.security = [root] { return collectSecurityInfoLinux(root); };
  set.stability = [root] { return collectStabilityInfoLinux(root); };
  set.freeSpaceMB = [](const std::filesystem::path& dir) { return fileSystemFreeMB(dir); };
  set.availableRAMMB = [root] { return availableRAMMBLinux(root); };
  set.totalRAMMB = [root] { return totalRAMMBLinux(root); };
  set.isAdmin = [] { return runsAsRoot(); };
  return set;
}

}  // namespace tarvo
