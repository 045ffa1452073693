#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/json_decode.h"
#include "base/text_format.h"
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
  if (disk.removable) return "Removable";  // a stick or a card, whatever it says of rotation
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

// The raw value of the ATA attribute numbered `id`; the number, unlike the name, is the same on
// every make.
std::optional<int64_t> ataRawById(const nlohmann::json& smart, int64_t id) {
  for (const auto& attr : toSlice(at(smart, {"ata_smart_attributes", "table"})))
    if (toInt(jsonAt(attr, "id")) == id) return toInt(at(attr, {"raw", "value"}));
  return std::nullopt;
}

std::string plural(int64_t n, const char* one, const char* many) {
  return format("%lld %s", static_cast<long long>(n), n == 1 ? one : many);
}

// The NVMe critical warning bits (SMART / Health Information log, byte 0), by bit.
constexpr const char* kCriticalWarnings[] = {
    "available spare below its threshold",
    "temperature outside its limits",
    "reliability degraded",
    "media read-only",
    "volatile memory backup failed",
    "persistent memory region unreliable",
};

// What makes a disk unhealthy or worth a warning, in smartctl's readings.
struct HealthSigns {
  std::vector<std::string> failing;
  std::vector<std::string> warnings;
};

HealthSigns healthSigns(const nlohmann::json& smart, bool passed) {
  HealthSigns signs;
  // Bit 3 of the exit status: the drive's own verdict is "failing"; bit 4: a pre-failure
  // attribute is at or below its threshold now.
  int64_t status = toInt(at(smart, {"smartctl", "exit_status"}));

  if (const auto* nvme = jsonAt(smart, "nvme_smart_health_information_log")) {
    int64_t critical = toInt(jsonAt(*nvme, "critical_warning"));
    for (unsigned bit = 0; bit < 8; ++bit)
      if (critical & (int64_t{1} << bit))
        signs.failing.push_back(bit < std::size(kCriticalWarnings)
                                    ? kCriticalWarnings[bit]
                                    : format("critical warning bit %u", bit));
    const auto* spare = jsonAt(*nvme, "available_spare");
    const auto* threshold = jsonAt(*nvme, "available_spare_threshold");
    if (spare && threshold && toInt(spare) < toInt(threshold))
      signs.warnings.push_back(format("available spare %lld%% under its threshold of %lld%%",
                                      static_cast<long long>(toInt(spare)),
                                      static_cast<long long>(toInt(threshold))));
    if (int64_t used = toInt(jsonAt(*nvme, "percentage_used")); used >= 100)
      signs.warnings.push_back(
          format("rated endurance used up (%lld%%)", static_cast<long long>(used)));
    if (int64_t media = toInt(jsonAt(*nvme, "media_errors")); media > 0)
      signs.warnings.push_back(plural(media, "media error", "media errors"));
  }

  // An NVMe drive fails its assessment because of its critical warning bits, named above.
  if ((!passed || (status & 8)) && signs.failing.empty())
    signs.failing.push_back("self-assessment failed");

  struct Attribute {
    int64_t id;
    const char *one, *many;
  };
  for (auto [id, one, many] :
       {Attribute{5, "reallocated sector", "reallocated sectors"},
        Attribute{197, "pending sector", "pending sectors"},
        Attribute{198, "offline-uncorrectable sector", "offline-uncorrectable sectors"}})
    if (auto raw = ataRawById(smart, id); raw && *raw > 0)
      signs.warnings.push_back(plural(*raw, one, many));

  if ((status & 16) && signs.failing.empty() && signs.warnings.empty())
    signs.warnings.push_back("a pre-failure attribute is at its threshold");
  return signs;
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
// The health is the drive's own verdict made stricter by the counters that foretell a failure:
// "Unhealthy" when the self-assessment fails or an NVMe critical warning bit is set; "Warning"
// when an NVMe drive's spare is under its threshold, its rated endurance is used up or it
// counts media errors, when an ATA drive counts reallocated (5), pending (197) or
// offline-uncorrectable (198) sectors, or when a pre-failure attribute is at its threshold.
// `healthNote` names each sign found. A disk smartctl cannot read (no rights, a virtual disk, a
// USB bridge without pass-through) keeps an empty health and zeros, and `reason` says why.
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
    HealthSigns signs = healthSigns(smart, passed->get<bool>());
    d.health = !signs.failing.empty()    ? "Unhealthy"
               : !signs.warnings.empty() ? "Warning"
                                         : "Healthy";
    for (const auto* list : {&signs.failing, &signs.warnings})
      for (const auto& sign : *list) d.healthNote += (d.healthNote.empty() ? "" : ", ") + sign;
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
