#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/process.h"
#include "probes/platform_words.h"
#include "probes/records.h"

namespace tarvo {

// Everything the stages read from the machine, as one set of functions, so a stage never knows
// which backend answers it: Windows' management queries through PowerShell, or the Linux
// kernel's own files. The entry point chooses the set; tests hand in whichever they test.
//
// Every function blocks its caller for at most its own time limit and never throws. None changes
// the machine or anything outside its own probe: a probe may remember its own last reading (the
// Linux load is the busy share since the previous snapshot), under a lock of its own that it
// holds only for that. A reading that cannot be taken gives the documented defaults (false,
// 0, "Unknown", empty), never a made-up value; only `system` and `stability` say what failed.
struct ProbeSet {
  // "powershell" or "linux".
  std::string name;
  // The platform's own words for what these functions read.
  PlatformWords words;

  // The inventory: a dictionary of 22 keys, or one holding only "error" with the reason.
  std::function<nlohmann::json()> system;
  // The current display mode; width and height 0, refresh 0, colour depth 24 and no monitors
  // when it cannot be read.
  std::function<DisplayInfo()> display;
  // The first graphics adapter; nativeScore and nativeNote stay empty.
  std::function<GPUInfo()> gpu;
  // The platform's native graphics assessment (Windows: "winsat d3d -v"): its output and
  // outcome. Where the tool does not exist the outcome says so, and the graphics stage's note
  // reads accordingly. Empty where the platform has no such tool: the stage then runs none.
  std::function<ProcessOutput()> d3dAssessment;
  // Sound devices then working endpoints; empty when nothing could be read.
  std::function<std::vector<std::string>()> audio;
  // Network adapters; empty when nothing could be read.
  std::function<std::vector<NetAdapter>()> netAdapters;
  // Physical disks with their health counters, each saying why what is missing is missing;
  // empty when nothing could be read.
  std::function<std::vector<DiskHealth>()> diskHealth;
  // Processor load, clock and temperature; all three 0 when nothing could be read.
  std::function<SensorSnapshot()> sensors;
  // Battery, AC and temperature; every field that could not be read keeps false / 0 / empty.
  std::function<PowerInfo()> power;
  // Security configuration; "Unknown" / false for every probe that could not be read.
  std::function<SecurityInfo()> security;
  // A week of serious system events; `available` false and the reason as the last entry of
  // topIssues when the log could not be read.
  std::function<StabilityInfo()> stability;
  // Free mebibytes of the volume holding the folder; 0 when unknown.
  std::function<double(const std::filesystem::path&)> freeSpaceMB;
  // Free and usable physical memory in mebibytes; 0 when unknown.
  std::function<double()> availableRAMMB;
  std::function<double()> totalRAMMB;
  // Whether the agent runs with the rights that let every probe read everything (an
  // administrator on Windows, root on Linux).
  std::function<bool()> isAdmin;
};

// Windows' management queries through PowerShell (on other systems, whatever answers as
// powershell.exe: the tests' stand-in).
ProbeSet powershellProbes();

// The Linux kernel's files under `root` ("/" on a real machine, a fixture tree in tests) and,
// where the kernel has no file, smartctl, journalctl and lsblk from PATH.
ProbeSet linuxProbes(const std::filesystem::path& root = "/");

// The set named by TARVO_PROBES ("powershell" or "linux"); without it (or empty), the set of
// the system this build runs on. An unknown name is an error naming the accepted ones.
[[nodiscard]] Result<ProbeSet> probeSetNamed(std::string_view name);

// Free mebibytes of the file system holding `dir`, as the file system itself reports it to this
// user, rounded; 0 when it cannot be asked.
double fileSystemFreeMB(const std::filesystem::path& dir);

}  // namespace tarvo
