#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string_view>
#include <utility>

#include "base/text_format.h"
#include "platform/system_info.h"
#include "probes/hypervisor.h"
#include "probes/linux/block_devices.h"
#include "probes/linux/collectors.h"
#include "probes/linux/drm.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/memory.h"
#include "probes/linux/processor.h"
#include "probes/linux/smbios.h"

namespace tarvo {
namespace {

using nlohmann::json;

constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024;

// [math]::Round(x, digits): .NET rounds halves to even, as nearbyint does in the default mode.
double roundTo(double x, int digits) {
  double scale = std::pow(10.0, digits);
  return std::nearbyint(x * scale) / scale;
}

json textOrNull(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// "$($a) $($b)".Trim(): blanks between the parts even when one is empty, trimmed at the ends.
std::string joinTrimmed(std::initializer_list<std::string> parts) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += ' ';
    out += p;
    first = false;
  }
  return trimSpace(out);
}

// What /proc/cpuinfo says about the processor.
struct CpuSummary {
  std::optional<std::string> name;
  json cores = nullptr;
  json threads = nullptr;
  std::optional<double> highestMhz;  // the highest "cpu MHz" line
};

CpuSummary readCpuInfo(std::string_view text) {
  CpuSummary cpu;
  // x86 names the model per processor ("model name"); 32-bit ARM names the board
  // ("Hardware") and the core ("Processor") once.
  for (const char* key : {"model name", "Hardware", "Processor"})
    if (auto name = colonValue(text, key); name && !cleanText(*name).empty()) {
      cpu.name = cleanText(*name);
      break;
    }
  int threads = 0;
  bool topology = false;
  std::string physical, core;
  std::set<std::pair<std::string, std::string>> cores;
  auto closeEntry = [&] {
    if (topology) cores.emplace(physical, core);
    topology = false;
    physical.clear();
  };
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = trimSpace(std::string(line.substr(0, colon)));
    std::string value = trimSpace(std::string(line.substr(colon + 1)));
    if (key == "processor") {
      closeEntry();
      ++threads;
    } else if (key == "physical id") {
      physical = value;
    } else if (key == "core id") {
      core = value;
      topology = true;
    } else if (key == "cpu MHz") {
      double mhz = std::strtod(value.c_str(), nullptr);
      if (mhz > 0 && (!cpu.highestMhz || mhz > *cpu.highestMhz)) cpu.highestMhz = mhz;
    }
  }
  closeEntry();
  if (threads > 0) {
    cpu.threads = double(threads);
    // Without core ids (ARM, some hypervisors) every thread counts as a core.
    cpu.cores = cores.empty() ? double(threads) : double(cores.size());
  }
  return cpu;
}

// The highest limit of any cpufreq policy (the big cores of big.LITTLE), else cpu0's limit in
// kHz (kernels before cpufreq policies), else the highest clock cpuinfo shows.
json maxMhz(const std::filesystem::path& root, const CpuSummary& cpu) {
  if (auto mhz = highestPolicyMHz(root)) return std::round(*mhz);
  if (auto khz = readKernelNumber(root, "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
      khz && *khz > 0)
    return std::round(*khz / 1000);
  if (cpu.highestMhz) return std::round(*cpu.highestMhz);
  return nullptr;
}

std::optional<std::string> osRelease(const std::filesystem::path& root) {
  // os-release(5): /etc first, /usr/lib as the fallback.
  if (auto text = readKernelFile(root, "etc/os-release")) return text;
  return readKernelFile(root, "usr/lib/os-release");
}

// btime of /proc/stat (seconds since the epoch) as RFC 3339 UTC: "2026-12-15T08:01:02Z".
json bootTime(const std::filesystem::path& root) {
  auto stat = readKernelFile(root, "proc/stat");
  if (!stat) return nullptr;
  long long seconds = 0;
  for (auto line : textLines(*stat))
    if (line.starts_with("btime ")) seconds = std::atoll(std::string(line.substr(6)).c_str());
  if (seconds <= 0) return nullptr;
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  return format("%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
}

// A DMI string, empty when it is missing or a placeholder of the board maker's template.
std::string dmiText(const std::filesystem::path& root, const char* attribute) {
  return firmwareText(
      readKernelLine(root, std::string("sys/class/dmi/id/") + attribute).value_or(""));
}

// The machine's maker and product ("LENOVO 21BR0034GE"): the DMI system identity, readable
// without root; a board without DMI (ARM, device tree) names itself in its model.
std::string machineText(const std::filesystem::path& root) {
  std::string vendor = dmiText(root, "sys_vendor"), product = dmiText(root, "product_name");
  if (!vendor.empty() && product.starts_with(vendor)) vendor.clear();
  std::string text = joinTrimmed({vendor, product});
  if (text.empty()) text = cleanText(readKernelLine(root, "proc/device-tree/model").value_or(""));
  return text;
}

// "No" on bare metal, else the hypervisor's name: the one the virtual firmware's identity
// names, else Xen's own folder, else the paravirtual clock the hypervisor offers; "Yes" when
// the processor says it runs under a hypervisor that none of these names.
std::string virtualMachineText(const std::filesystem::path& root, std::string_view cpuinfo) {
  const std::string identity = dmiText(root, "sys_vendor") + " " + dmiText(root, "product_name") +
                               " " + dmiText(root, "bios_vendor");
  if (auto name = hypervisorFromIdentity(identity)) return *name;
  if (auto type = readKernelLine(root, "sys/hypervisor/type"); type && !type->empty())
    return *type == "xen" ? "Xen" : *type;
  // x86 processors set the "hypervisor" flag inside a virtual machine.
  auto flags = colonValue(cpuinfo, "flags");
  if (!flags || !(" " + *flags + " ").contains(" hypervisor ")) return "No";
  const std::string clocks =
      " " +
      readKernelLine(root, "sys/devices/system/clocksource/clocksource0/available_clocksource")
          .value_or("") +
      " ";
  if (clocks.contains(" kvm-clock ")) return "KVM";
  if (clocks.contains(" xen ")) return "Xen";
  if (clocks.contains(" hyperv_clocksource_tsc_page ") ||
      clocks.contains(" hyperv_clocksource_msr "))
    return "Hyper-V";
  return "Yes";
}

// The non-empty fields joined by " | ": a field that is not known is left out, not shown empty.
std::string fields(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    std::string p = trimSpace(part);
    if (p.empty()) continue;
    if (!out.empty()) out += " | ";
    out += p;
  }
  return out;
}

// "Name | driver X | WxH @ RHz" per card, like the Windows video controller text; what is not
// known is left out.
json gpuTexts(const std::vector<DrmCard>& cards) {
  json list = json::array();
  for (const auto& card : cards) {
    std::string mode;
    if (!card.displays.empty()) {
      const DrmDisplay& d = card.displays.front();
      if (d.width > 0 && d.height > 0)
        mode = std::to_string(d.width) + "x" + std::to_string(d.height);
      if (d.refreshHz > 0) mode += (mode.empty() ? "" : " ") + format("@ %.0fHz", d.refreshHz);
    }
    list.push_back(
        fields({card.device.name, card.driver.empty() ? "" : "driver " + card.driver, mode}));
  }
  return list;
}

// "Model | N.NGB | transport" per physical disk.
json diskTexts(const std::filesystem::path& root) {
  json list = json::array();
  for (const auto& disk : physicalDisks(root))
    list.push_back(
        fields({disk.model,
                disk.sizeBytes > 0 ? format("%.1f", roundTo(disk.sizeBytes / kGiB, 1)) + "GB"
                                   : std::string(),
                disk.transport}));
  return list;
}

json adapterTexts(const std::filesystem::path& root) {
  json list = json::array();
  for (const auto& a : collectNetAdaptersLinux(root))
    list.push_back(fields({a.name, a.desc, a.state, a.speed}));
  return list;
}

json monitorNames(const std::vector<DrmCard>& cards) {
  json list = json::array();
  for (const auto& display : connectedDisplays(cards))
    if (!display.monitorName.empty()) list.push_back(display.monitorName);
  return list;
}

// Each system battery: "name | N% | status S", S the kernel's status text ("Discharging"),
// several joined by "; ". Batteries of scope "Device" belong to a mouse or a headset, not to
// the machine, and an empty bay (present 0) holds none.
std::string batteryText(const std::filesystem::path& root) {
  std::string all;
  for (const auto& name : kernelFolderEntries(root, "sys/class/power_supply")) {
    const std::string dir = "sys/class/power_supply/" + name;
    if (readKernelLine(root, dir + "/type") != "Battery") continue;
    if (readKernelLine(root, dir + "/scope") == "Device") continue;
    if (readKernelLine(root, dir + "/present") == "0") continue;
    std::string model = firmwareText(readKernelLine(root, dir + "/model_name").value_or(""));
    std::string percent;
    if (auto capacity = readKernelNumber(root, dir + "/capacity")) {
      percent = format("%.0f", *capacity);
    } else {
      // Some drivers give no capacity; the charge (µAh) or energy (µWh) counters say the same.
      for (const char* unit : {"energy", "charge"}) {
        auto now = readKernelNumber(root, dir + "/" + unit + "_now");
        auto full = readKernelNumber(root, dir + "/" + unit + "_full");
        if (now && full && *full > 0) {
          percent = format("%.0f", roundTo(*now / *full * 100, 0));
          break;
        }
      }
    }
    std::string status = readKernelLine(root, dir + "/status").value_or("");
    if (!all.empty()) all += "; ";
    all += fields({model.empty() ? name : model, percent.empty() ? "" : percent + "%",
                   status.empty() ? "" : "status " + status});
  }
  return all.empty() ? "No battery" : all;
}

}  // namespace

nlohmann::json collectSystemLinux(const std::filesystem::path& root) {
  auto cpuinfo = readKernelFile(root, "proc/cpuinfo");
  auto memTotal = meminfoBytes(root, "MemTotal");
  // Without /proc there is no machine to describe (not mounted, or the wrong root).
  if (!cpuinfo && !memTotal)
    return json{{"error", "cannot read " + (root / "proc").string() + " (cpuinfo, meminfo)"}};

  CpuSummary cpu = readCpuInfo(cpuinfo.value_or(""));
  // arm64's cpuinfo names no model; the device tree or the cores' ids do.
  if (!cpu.name) cpu.name = armProcessorName(root, cpuinfo.value_or(""));
  // cpuinfo is read only so far, and a machine of several hundred processors has more; the
  // kernel's own lists count them all.
  if (auto counts = processorCountsFromSys(root)) {
    cpu.threads = double(counts->threads);
    if (counts->cores > 0) cpu.cores = double(counts->cores);
  }
  const auto release = osRelease(root);
  const auto kernelRelease = readKernelLine(root, "proc/sys/kernel/osrelease");
  std::optional<std::string> os, version;
  if (release) {
    // os-release(5) gives "Linux" as the default name.
    os = keyValue(*release, "PRETTY_NAME");
    if (!os) os = keyValue(*release, "NAME").value_or("Linux");
    version = keyValue(*release, "VERSION_ID");
    if (!version) version = keyValue(*release, "VERSION");
  }
  // Older kernels have no /proc/sys/kernel/arch; the build's own architecture is then the
  // best word there is (an amd64 agent runs on an amd64 kernel).
  auto arch = readKernelLine(root, "proc/sys/kernel/arch");
  if (!arch) {
    std::string platform = platformName();
    arch = platform.substr(platform.find(' ') + 1);
  }
  const auto memAvailable = meminfoBytes(root, "MemAvailable");
  const auto cards = drmCards(root);

  // Windows' key order. "build" is the kernel release: a Linux system's build is its kernel,
  // while os-release's BUILD_ID is rare and mostly "rolling".
  return json{
      {"hostname", textOrNull(readKernelLine(root, "proc/sys/kernel/hostname"))},
      {"os", textOrNull(os)},
      {"version", textOrNull(version)},
      {"build", textOrNull(kernelRelease)},
      {"arch", textOrNull(arch)},
      {"kernel", textOrNull(kernelRelease)},
      {"cpu", textOrNull(cpu.name)},
      {"cores", cpu.cores},
      {"threads", cpu.threads},
      {"maxMhz", maxMhz(root, cpu)},
      {"socket", processorSocket(root)},
      {"motherboard", joinTrimmed({dmiText(root, "board_vendor"), dmiText(root, "board_name")})},
      {"bios", joinTrimmed({dmiText(root, "bios_vendor"), dmiText(root, "bios_version"),
                            dmiText(root, "bios_date")})},
      {"ramGb", memTotal ? json(roundTo(*memTotal / kGiB, 1)) : json(nullptr)},
      {"availableMb", memAvailable ? json(roundTo(*memAvailable / kMiB, 0)) : json(nullptr)},
      {"uptime", bootTime(root)},
      {"ramModules", memoryModules(root)},
      {"gpus", gpuTexts(cards)},
      {"disks", diskTexts(root)},
      {"adapters", adapterTexts(root)},
      {"monitors", monitorNames(cards)},
      {"battery", batteryText(root)},
      // Beyond the Windows query's keys: what kind of machine this is, and whether it is a
      // virtual one, so that its figures are read as such.
      {"machine", machineText(root)},
      {"virtualMachine", virtualMachineText(root, cpuinfo.value_or(""))},
  };
}

}  // namespace tarvo
