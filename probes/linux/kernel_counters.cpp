/*
 * Turns the memory-controller and PCIe error counts under sysfs, and the kernel's taint mask, into
 * StabilityCounter records. kernelCounters calls edacCounts or aerCounts with one file name per
 * kind of error; both walk a folder, read that file for its entries and gather the numbers in a
 * DeviceCounts. Its total decides whether a record is made, and its where() ends the record's
 * sentence with the devices concerned. The taint mask is read last and spelled out by
 * taintFlagNames. Unreadable files add nothing, so an empty result can mean either no errors or no
 * access.
 */
#include "probes/linux/kernel_counters.h"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "base/text_format.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// Bit 4, the value 16. It has to agree with the place of "machine check" in kTaintFlags, which is
// indexed by bit number.
constexpr uint64_t kMachineCheckTaint = 1u << 4;

// Documentation/admin-guide/tainted-kernels.rst, by bit.
constexpr const char* kTaintFlags[] = {
    "proprietary module",               // P
    "module force-loaded",              // F
    "processor outside its rated use",  // S
    "module force-unloaded",            // R
    "machine check",                    // M
    "bad page",                         // B
    "tainted by user space",            // U
    "kernel died recently",             // D
    "ACPI table overridden",            // A
    "kernel warning",                   // W
    "staging driver",                   // C
    "firmware workaround",              // I
    "out-of-tree module",               // O
    "unsigned module",                  // E
    "soft lockup",                      // L
    "live patched",                     // K
    "auxiliary taint",                  // X
    "randomised structure layout",      // T
    "in-kernel test run",               // N
};

// Reads the digits at the start and ignores what follows them, so "12 x" gives 12. A leading blank
// or plus sign, a negative number and a value too large for int64_t all give nothing.
std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() || value < 0) return std::nullopt;
  return value;
}

// The cast makes the argument match %lld on platforms where int64_t is long rather than long long.
std::string countText(int64_t n) { return format("%lld", static_cast<long long>(n)); }

// A count summed over devices, and the devices that have some.
struct DeviceCounts {
  int64_t total = 0;
  std::vector<std::pair<std::string, int64_t>> devices;
  void add(const std::string& device, int64_t n) {
    // Dropping zeros here keeps the two fields in step: `devices` has entries exactly when
    // something was added to `total`.
    if (n <= 0) return;
    total += n;
    devices.emplace_back(device, n);
  }
  // " (0000:03:00.0: 2, 0000:00:1c.0: 1)", at most three devices named.
  std::string where() const {
    // Starts with a blank so that it can be glued straight after "since boot". The opening bracket
    // comes with the first device, so an empty `out` means no devices and gets no closing one.
    // Five devices give " (a: 2, b: 1, c: 4 and 2 more)"; the three named are the first ones
    // added, not those with the highest counts.
    std::string out;
    for (size_t i = 0; i < devices.size() && i < 3; ++i)
      out += (i ? ", " : " (") + devices[i].first + ": " + countText(devices[i].second);
    if (devices.size() > 3) out += format(" and %zu more", devices.size() - 3);
    return out.empty() ? out : out + ")";
  }
};

DeviceCounts edacCounts(const std::filesystem::path& root, const char* file) {
  DeviceCounts counts;
  const std::string dir = "sys/devices/system/edac/mc";
  for (const auto& mc : kernelFolderEntries(root, dir)) {
    // Only entries such as "mc0" are taken as controllers. The names come sorted as text, so mc10
    // is added before mc2.
    if (!mc.starts_with("mc")) continue;
    if (auto line = readKernelLine(root, dir + "/" + mc + "/" + file))
      counts.add(mc, wholeNumber(*line).value_or(0));
  }
  return counts;
}

// The "TOTAL_ERR_..." line of an aer_dev_* file, one "NAME count" line per error type.
DeviceCounts aerCounts(const std::filesystem::path& root, const char* file) {
  DeviceCounts counts;
  const std::string dir = "sys/bus/pci/devices";
  for (const auto& device : kernelFolderEntries(root, dir)) {
    // `text` owns the characters that the line views below point into, so it must outlive the loop
    // over them.
    auto text = readKernelFile(root, dir + "/" + device + "/" + file, 64 * 1024);
    if (!text) continue;
    for (std::string_view line : textLines(*text)) {
      // The other lines count single error types that the total already includes; adding them too
      // would count errors twice. "TOTAL_ERR_FATAL 2" passes, and the part after its blank is read
      // as 2.
      if (!line.starts_with("TOTAL_ERR_")) continue;
      auto blank = line.find(' ');
      if (blank != std::string_view::npos)
        counts.add(device, wholeNumber(line.substr(blank + 1)).value_or(0));
    }
  }
  return counts;
}

}  // namespace

// Mask 4097 is bits 0 and 12 and gives "proprietary module" and "out-of-tree module".
std::vector<std::string> taintFlagNames(uint64_t mask) {
  std::vector<std::string> names;
  for (unsigned bit = 0; bit < 64; ++bit) {
    // The 64-bit one matters: shifting a plain int by 32 or more is undefined.
    if (!(mask & (uint64_t{1} << bit))) continue;
    // The table ends at bit 18, so the size test must come before the lookup; from bit 19 on the
    // bit number serves as the name.
    names.push_back(bit < std::size(kTaintFlags) ? kTaintFlags[bit] : format("flag %u", bit));
  }
  return names;
}

// Each kind of error yields at most one record, with its devices summed. Uncorrected memory errors
// and fatal PCIe errors weigh as crashes, the corrected and non-fatal ones as errors.
std::vector<StabilityCounter> kernelCounters(const std::filesystem::path& root) {
  std::vector<StabilityCounter> out;

  if (auto ce = edacCounts(root, "ce_count"); ce.total > 0)
    out.push_back({ce.total, CounterWeight::error, "warn", "Corrected memory errors",
                   countText(ce.total) +
                       " corrected memory error(s) were counted by the memory controllers "
                       "since boot" +
                       ce.where() + ".",
                   "Test the memory (memtest86+) and replace a module whose count keeps "
                   "growing."});
  if (auto ue = edacCounts(root, "ue_count"); ue.total > 0)
    out.push_back({ue.total, CounterWeight::crash, "critical", "Uncorrected memory errors",
                   countText(ue.total) +
                       " uncorrected memory error(s) were counted by the memory controllers "
                       "since boot" +
                       ue.where() + ".",
                   "Back up now and replace the failing memory module: uncorrected errors "
                   "corrupt data."});

  if (auto fatal = aerCounts(root, "aer_dev_fatal"); fatal.total > 0)
    out.push_back({fatal.total, CounterWeight::crash, "critical", "Fatal PCIe errors",
                   countText(fatal.total) + " fatal PCIe error(s) were counted since boot" +
                       fatal.where() + ".",
                   "Reseat the device, update its firmware and the system firmware, and "
                   "replace it if the errors return."});
  if (auto nonFatal = aerCounts(root, "aer_dev_nonfatal"); nonFatal.total > 0)
    out.push_back({nonFatal.total, CounterWeight::error, "warn", "PCIe errors",
                   countText(nonFatal.total) + " non-fatal PCIe error(s) were counted since boot" +
                       nonFatal.where() + ".",
                   "Update the system firmware and the device's driver; reseat the device if "
                   "the count keeps growing."});

  if (auto line = readKernelLine(root, "proc/sys/kernel/tainted")) {
    uint64_t mask = 0;
    // Parsed here rather than by wholeNumber because the mask is unsigned: with bit 63 set it
    // would not fit an int64_t.
    auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), mask);
    // A mask of 0 is an untainted kernel and makes no record. Otherwise the count is 1 however
    // many flags are set: 4113 is bits 0, 4 and 12, one record with three names that bit 4 lifts
    // to the machine check weight.
    if (ec == std::errc() && mask != 0) {
      std::string flags;
      for (const auto& name : taintFlagNames(mask)) flags += (flags.empty() ? "" : ", ") + name;
      // A machine check weighs as one; the other flags name software or past trouble.
      out.push_back(
          {1, (mask & kMachineCheckTaint) ? CounterWeight::machineCheck : CounterWeight::error,
           "warn", "The kernel is tainted", "Taint flags since boot: " + flags + ".",
           "A machine check or a bad page points at the hardware; a proprietary, unsigned or "
           "out-of-tree module at a driver to update or remove."});
    }
  }
  return out;
}

}  // namespace tarvo
