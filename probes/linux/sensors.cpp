#include "probes/linux/sensors.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "probes/linux/collectors.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/tools.h"

namespace tarvo {
namespace {

// The counters of /proc/stat's aggregate line, in USER_HZ ticks since boot.
struct CpuTimes {
  double busy = 0;
  double total = 0;
};

std::optional<CpuTimes> aggregateCpuTimes(std::string_view stat) {
  while (!stat.empty()) {
    auto eol = stat.find('\n');
    std::string_view line = stat.substr(0, eol);
    stat = eol == std::string_view::npos ? std::string_view{} : stat.substr(eol + 1);
    if (!line.starts_with("cpu ")) continue;
    // user nice system idle iowait irq softirq steal guest guest_nice. The guest times are
    // already inside user and nice, so they are left out of the total.
    std::vector<double> fields;
    line.remove_prefix(4);
    while (fields.size() < 8) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.empty()) break;
      double v = 0;
      auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
      if (ec != std::errc{}) return std::nullopt;
      fields.push_back(v);
      line.remove_prefix(static_cast<size_t>(end - line.data()));
    }
    // Kernels before 2.6.11 had no steal column; every kernel since 2.5 has iowait.
    if (fields.size() < 5) return std::nullopt;
    CpuTimes t;
    for (double v : fields) t.total += v;
    t.busy = t.total - fields[3] - fields[4];  // idle and iowait
    return t;
  }
  return std::nullopt;
}

// The average of every "cpu MHz" line: one per logical processor on x86.
std::optional<double> cpuinfoMHz(const std::filesystem::path& root) {
  auto text = readKernelFile(root, "proc/cpuinfo", 4 << 20);
  if (!text) return std::nullopt;
  double sum = 0;
  int count = 0;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (!line.starts_with("cpu MHz")) continue;
    auto value = colonValue(line, "cpu MHz");
    double v = 0;
    if (!value ||
        std::from_chars(value->data(), value->data() + value->size(), v).ec != std::errc{})
      continue;
    sum += v;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

// The average of the cpufreq drivers' current frequencies (kHz), for processors whose
// /proc/cpuinfo has no clock line (most ARM ones).
std::optional<double> cpufreqMHz(const std::filesystem::path& root) {
  double sum = 0;
  int count = 0;
  for (const auto& cpu : kernelFolderEntries(root, "sys/devices/system/cpu")) {
    if (cpu.size() < 4 || !cpu.starts_with("cpu") ||
        cpu.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    auto khz =
        readKernelNumber(root, "sys/devices/system/cpu/" + cpu + "/cpufreq/scaling_cur_freq");
    if (!khz) continue;
    sum += *khz / 1000;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

// A temperature attribute in millidegrees Celsius; a zero or negative value is a sensor that
// is not wired up rather than a reading.
std::optional<double> milliCelsius(const std::filesystem::path& root, const std::string& rel) {
  auto v = readKernelNumber(root, rel);
  if (!v || *v <= 0) return std::nullopt;
  return *v / 1000;
}

// The input whose label is one of `labels` (in order of preference), else temp1_input.
std::optional<double> labelledTemp(const std::filesystem::path& root, const std::string& dir,
                                   std::initializer_list<std::string_view> labels) {
  std::vector<std::pair<std::string, std::string>> inputs;  // label, input file
  for (const auto& name : kernelFolderEntries(root, dir)) {
    if (!name.starts_with("temp") || !name.ends_with("_label")) continue;
    auto label = readKernelLine(root, dir + "/" + name);
    if (label) inputs.emplace_back(*label, name.substr(0, name.size() - 6) + "_input");
  }
  for (auto want : labels)
    for (const auto& [label, input] : inputs)
      if (label == want)
        if (auto t = milliCelsius(root, dir + "/" + input)) return t;
  return milliCelsius(root, dir + "/temp1_input");
}

// The processor's own hwmon driver. Older kernels keep the attributes under device/.
std::optional<double> hwmonPackageTemp(const std::filesystem::path& root) {
  for (const auto& hwmon : kernelFolderEntries(root, "sys/class/hwmon")) {
    std::string dir = "sys/class/hwmon/" + hwmon;
    auto name = readKernelLine(root, dir + "/name");
    if (!name) {
      dir += "/device";
      name = readKernelLine(root, dir + "/name");
    }
    if (!name) continue;
    std::optional<double> t;
    if (*name == "coretemp") {
      t = labelledTemp(root, dir, {"Package id 0"});
    } else if (*name == "k10temp" || *name == "zenpower") {
      // Tdie is the die itself; Tctl may carry a fan-control offset on some Ryzen parts.
      t = labelledTemp(root, dir, {"Tdie", "Tctl"});
    }
    if (t) return t;
  }
  return std::nullopt;
}

// The zone types that stand for the processor, best first: Intel's package sensor, the names
// ARM device trees give their CPU or SoC sensor (Raspberry Pi, Rockchip, Allwinner, Amlogic,
// MediaTek, Qualcomm), then the ACPI zone, which some firmware fills with a board sensor.
constexpr std::string_view kProcessorZones[] = {
    "x86_pkg_temp",       "cpu-thermal",    "cpu_thermal", "cpu0-thermal",     "cpu0_thermal",
    "soc-thermal",        "soc_thermal",    "cpu",         "cpu-big0-thermal", "cpu0-big-thermal",
    "cpu-little-thermal", "cpuss0-thermal", "acpitz"};

std::optional<double> thermalZoneTemp(const std::filesystem::path& root) {
  auto zones = kernelFolderEntries(root, "sys/class/thermal");
  for (std::string_view want : kProcessorZones) {
    for (const auto& zone : zones) {
      if (!zone.starts_with("thermal_zone")) continue;
      std::string dir = "sys/class/thermal/" + zone;
      if (readKernelLine(root, dir + "/type") != want) continue;
      if (auto t = milliCelsius(root, dir + "/temp")) return t;
    }
  }
  return std::nullopt;
}

}  // namespace

double cpuLoadPercent(std::string_view statBefore, std::string_view statAfter) {
  auto before = aggregateCpuTimes(statBefore);
  auto after = aggregateCpuTimes(statAfter);
  if (!before || !after) return 0;
  double total = after->total - before->total;
  if (total <= 0) return 0;
  double busy = std::clamp(after->busy - before->busy, 0.0, total);
  return roundHalfEven(busy / total * 100, 1);
}

std::optional<double> CpuLoadMeter::sinceLast(std::string_view stat, Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::optional<double> load;
  if (haveLast_ && now >= lastAt_ && now - lastAt_ < kRecent) {
    auto before = aggregateCpuTimes(lastStat_);
    auto after = aggregateCpuTimes(stat);
    if (before && after && after->total > before->total) load = cpuLoadPercent(lastStat_, stat);
  }
  lastStat_.assign(stat);
  lastAt_ = now;
  haveLast_ = true;
  return load;
}

double averageClockMHz(const std::filesystem::path& root) {
  if (auto mhz = cpuinfoMHz(root)) return *mhz;
  return cpufreqMHz(root).value_or(0);
}

double packageTempC(const std::filesystem::path& root) {
  auto t = hwmonPackageTemp(root);
  if (!t) t = thermalZoneTemp(root);
  return t ? roundHalfEven(*t, 1) : 0;
}

SensorSnapshot collectSensorsLinux(const std::filesystem::path& root, CpuLoadMeter& meter) {
  SensorSnapshot s;
  // Load needs two readings: the counters only ever grow since boot. The previous snapshot's
  // reading gives the load since then; without a recent one, 250 ms is long enough for the
  // 100 Hz tick to give a steady figure and short enough for the processor stage's intervals.
  if (auto stat = readKernelFile(root, "proc/stat")) {
    auto load = meter.sinceLast(*stat, CpuLoadMeter::Clock::now());
    if (!load) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (auto after = readKernelFile(root, "proc/stat"))
        load = meter.sinceLast(*after, CpuLoadMeter::Clock::now());
    }
    s.load = load.value_or(0);
  }
  s.mhz = averageClockMHz(root);
  s.tempC = packageTempC(root);
  return s;
}

}  // namespace tarvo
