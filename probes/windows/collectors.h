#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "probes/records.h"

namespace tarvo {

// The queries that read the machine. Each blocks its caller for at most its time limit, holds
// no lock, changes no state and never throws; the scan's cancellation does not reach it. Apart
// from collectSystem and collectStabilityInfo, which say what went wrong, a failed query gives
// the documented defaults: nothing is made up.

// The inventory as a dictionary of 22 keys, or a dictionary holding only "error" with the
// reason the query failed.
nlohmann::json collectSystem();
nlohmann::json collectSystemWindows();

// The display mode; width and height 0, refresh 0, colour depth 24 and no monitors on failure.
DisplayInfo collectDisplayInfo();
// The first video controller as Windows lists it (no attempt to pick the active one); empty
// texts and zeros for whatever the query could not give. nativeScore and nativeNote stay empty.
GPUInfo collectGPU();
// Windows' Direct3D assessment, "winsat d3d -v", killed after `limit`: its combined, trimmed
// output and outcome (see runProcess). The limit is shorter only in tests.
inline constexpr std::chrono::seconds kD3DAssessmentLimit{70};
[[nodiscard]] ProcessOutput runD3DAssessment(std::chrono::milliseconds limit = kD3DAssessmentLimit);
// Sound devices then working endpoints; empty when nothing could be read.
std::vector<std::string> collectAudioInfo();
// Network adapters; empty when nothing could be read.
std::vector<NetAdapter> collectNetAdapters();
// Physical disks with their health counters; empty when the query fails or finds no disk.
std::vector<DiskHealth> collectDiskHealth();

// Processor load, clock and thermal zone; all three 0 on any failure.
SensorSnapshot collectSensors();
// Battery, AC and temperature; every field that could not be read keeps false / 0 / empty.
// A thermal zone reading exactly 0 is retried once through collectSensors.
PowerInfo collectPowerInfo();
// Security configuration; "Unknown" / false for every probe that could not be read.
SecurityInfo collectSecurityInfo();
// A week of serious system events; `available` false and the failure message as the last
// entry of topIssues when the event log could not be read.
StabilityInfo collectStabilityInfo();

// Free mebibytes of the drive that holds `path`, rounded; 0 when the query fails.
double diskFreeMB(const std::string& path);
// The free space that bounds the storage test file: the query above, or, when it cannot
// answer (no PowerShell), the file system's own figure for `dir`; 0 when neither is known.
double volumeFreeMB(const std::filesystem::path& dir);
// Free physical memory in mebibytes: the management query, else the operating system's own
// figure; 0 when neither can be read.
double availableRAMMB();
// Usable physical memory in mebibytes, from the same two sources in the same order.
double totalRAMMB();

}  // namespace tarvo
