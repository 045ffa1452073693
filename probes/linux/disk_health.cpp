#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/json_decode.h"
#include "platform/process.h"
#include "probes/linux/block_devices.h"
#include "probes/linux/collectors.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/tools.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// smartctl waits on the device; a drive that hangs must not hold up the stage for long.
constexpr auto kSmartLimit = std::chrono::seconds(10);

// Windows' MediaType words. Virtio and other virtual disks have no real rotation flag (QEMU
// reports every virtio disk as rotational), so they stay unspecified.
std::string mediaOf(const fs::path& root, const BlockDisk& disk) {
  if (disk.transport == "NVMe") return "SSD";
  if (disk.transport == "Virtio") return "Unspecified";
  const std::string& name = disk.name;
  auto rotational = readKernelLine(root, "sys/block/" + name + "/queue/rotational");
  if (rotational == "1") return "HDD";
  if (rotational == "0") return "SSD";
  return "Unspecified";
}

const nlohmann::json* at(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  const nlohmann::json* v = &object;
  for (const char* key : keys) {
    v = jsonAt(*v, key);
    if (!v) return nullptr;
  }
  return v;
}

// The normalized value of the first ATA attribute of `names` that is a percentage.
std::optional<double> ataNormalized(const nlohmann::json& smart,
                                    std::initializer_list<std::string_view> names) {
  auto table = toSlice(at(smart, {"ata_smart_attributes", "table"}));
  for (auto want : names)
    for (const auto& attr : table) {
      auto name = jsonAt(attr, "name");
      if (!name || !name->is_string() || name->get<std::string>() != want) continue;
      double value = toFloat(jsonAt(attr, "value"));
      if (value >= 0 && value <= 100) return value;
    }
  return std::nullopt;
}

std::optional<double> ataRaw(const nlohmann::json& smart, std::string_view wantName) {
  for (const auto& attr : toSlice(at(smart, {"ata_smart_attributes", "table"}))) {
    auto name = jsonAt(attr, "name");
    if (name && name->is_string() && name->get<std::string>() == wantName)
      return toFloat(at(attr, {"raw", "value"}));
  }
  return std::nullopt;
}

// Why a run of smartctl gave no health: the tool is missing or hung, the device may only be
// opened by root, or the device answers without SMART data (virtual disks, most USB bridges).
std::string whySmartIsMissing(const ProcessOutput& run) {
  if (run.error && run.error->message.starts_with("exec ")) return "smartctl is not installed";
  if (run.error && run.error->message.ends_with("timed out")) return "smartctl did not answer";
  if (run.output.find("Permission denied") != std::string::npos ||
      run.output.find("Operation not permitted") != std::string::npos)
    return "needs root";
  return "the device reports no SMART data";
}

// Fills the health and counters from `smartctl -j -a`. The counters map as follows:
//   wear        NVMe percentage_used; ATA 100 minus the normalized value of the vendor's
//               remaining-life attribute (Wear_Leveling_Count, SSD_Life_Left,
//               Media_Wearout_Indicator, Percent_Lifetime_Remain), which counts down from 100
//   readErrors  NVMe media_errors (unrecovered data integrity errors, mostly on reads); ATA
//               Reported_Uncorrect; SCSI read total_uncorrected_errors
//   writeErrors SCSI write total_uncorrected_errors; NVMe and ATA keep no such count
// A disk smartctl cannot read (no rights, a virtual disk, a USB bridge without pass-through)
// keeps an empty health and zeros, and `reason` says why.
void readSmart(const std::string& name, DiskHealth& d) {
  auto run = runProcess(kSmartLimit, "smartctl", {"-j", "-a", "/dev/" + name});
  // smartctl's exit status is a bit mask of findings; the document is complete either way.
  auto doc = toolJSON(run.output);
  if (!doc) {
    d.reason = whySmartIsMissing(run);
    return;
  }
  const nlohmann::json& smart = *doc;

  auto passed = at(smart, {"smart_status", "passed"});
  if (!passed || !passed->is_boolean()) {
    d.reason = whySmartIsMissing(run);
  } else {
    // Bit 4: a pre-failure attribute is at or below its threshold now; NVMe's critical warning
    // flags spare space, temperature, reliability or read-only mode.
    int64_t status = toInt(at(smart, {"smartctl", "exit_status"}));
    int64_t critical = toInt(at(smart, {"nvme_smart_health_information_log", "critical_warning"}));
    if (!passed->get<bool>() || (status & 8))
      d.health = "Unhealthy";
    else if ((status & 16) || critical != 0)
      d.health = "Warning";
    else
      d.health = "Healthy";
  }
  d.tempC = toFloat(at(smart, {"temperature", "current"}));
  d.powerOnHours = toFloat(at(smart, {"power_on_time", "hours"}));

  if (const auto* nvme = jsonAt(smart, "nvme_smart_health_information_log")) {
    d.wear = toFloat(jsonAt(*nvme, "percentage_used"));
    d.readErrors = toFloat(jsonAt(*nvme, "media_errors"));
  } else if (jsonAt(smart, "ata_smart_attributes")) {
    if (auto left = ataNormalized(smart, {"Wear_Leveling_Count", "SSD_Life_Left",
                                          "Media_Wearout_Indicator", "Percent_Lifetime_Remain"}))
      d.wear = 100 - *left;
    d.readErrors = ataRaw(smart, "Reported_Uncorrect").value_or(0);
  } else if (const auto* log = jsonAt(smart, "scsi_error_counter_log")) {
    d.readErrors = toFloat(at(*log, {"read", "total_uncorrected_errors"}));
    d.writeErrors = toFloat(at(*log, {"write", "total_uncorrected_errors"}));
  }
}

}  // namespace

std::vector<DiskHealth> collectDiskHealthLinux(const std::filesystem::path& root) {
  std::vector<DiskHealth> disks;
  for (const auto& disk : physicalDisks(root)) {
    DiskHealth d;
    d.name = disk.model;
    d.media = mediaOf(root, disk);
    // BusType's words; a path that tells nothing is Windows' "Unknown" too.
    d.bus = disk.transport.empty() ? "Unknown" : disk.transport;
    d.sizeGb = roundHalfEven(disk.sizeBytes / (1024.0 * 1024 * 1024), 1);
    readSmart(disk.name, d);
    disks.push_back(std::move(d));
  }
  return disks;
}

}  // namespace tarvo
