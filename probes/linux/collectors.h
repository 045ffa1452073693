#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probes/records.h"

namespace tarvo {

class CpuLoadMeter;

// The Linux backend of the probe set. Each collector reads the kernel's own files under `root`
// ("/" on a real machine, a fixture tree in tests: root / "proc/cpuinfo" and so on) and runs an
// external tool only where the kernel has no file (smartctl, journalctl, lsblk, looked up on
// PATH). A missing tool or an unreadable file gives the same defaults as a failed Windows
// query; nothing here throws or stops a stage.

// The inventory as the same 22-key dictionary the Windows query gives, in the same order; the
// boot time as RFC 3339 UTC under "uptime"; "socket" empty where the firmware does not say.
nlohmann::json collectSystemLinux(const std::filesystem::path& root);
// The mode of the first connected DRM connector and the monitor names from the EDIDs.
DisplayInfo collectDisplayInfoLinux(const std::filesystem::path& root);
// The first graphics device under /sys/class/drm.
GPUInfo collectGPULinux(const std::filesystem::path& root);
// ALSA cards from /proc/asound.
std::vector<std::string> collectAudioInfoLinux(const std::filesystem::path& root);
// Interfaces of /sys/class/net, loopback excluded.
std::vector<NetAdapter> collectNetAdaptersLinux(const std::filesystem::path& root);
// Disks of /sys/block with smartctl's health counters where it answers.
std::vector<DiskHealth> collectDiskHealthLinux(const std::filesystem::path& root);
// The load since the meter's previous reading when that is recent, else over about 250 ms of
// /proc/stat; the clock; and the package temperature.
SensorSnapshot collectSensorsLinux(const std::filesystem::path& root, CpuLoadMeter& meter);
// Batteries and mains of /sys/class/power_supply, and the package temperature.
PowerInfo collectPowerInfoLinux(const std::filesystem::path& root);
// Secure Boot, TPM, firewall, root file-system encryption, pending reboot, latest update, build.
SecurityInfo collectSecurityInfoLinux(const std::filesystem::path& root);
// A week of the system journal's serious entries (priority 0..3), read as journalctl prints
// them and counted as they arrive, so a journal of any size takes the same small memory. Where
// no journal can be read, the kernel's ring buffer since boot (/dev/kmsg, or `dmesg --json`).
// A read that reaches `limit` gives the counts so far, marked partial. Beside the events, the
// kernel's error counters (kernel_counters.h) and the out-of-memory kills that were read.
StabilityInfo collectStabilityInfoLinux(const std::filesystem::path& root,
                                        std::chrono::milliseconds limit = std::chrono::seconds(45));
// MemAvailable and MemTotal of /proc/meminfo in mebibytes; 0 when unreadable.
double availableRAMMBLinux(const std::filesystem::path& root);
double totalRAMMBLinux(const std::filesystem::path& root);

}  // namespace tarvo
