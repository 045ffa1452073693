/*
 * Works out processor counts, an ARM processor name and a top clock rate from kernel text files
 * below a given root. The three public functions do not call each other and keep no state between
 * calls. The counts come from expanding the list of online processors and gathering distinct
 * package and sibling texts in sets. The name is the device tree's model or, failing that, is
 * built from id pairs in the cpuinfo text looked up in a table.
 */
#include "probes/linux/processor.h"

#include <charconv>
#include <set>
#include <utility>
#include <vector>

#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// The largest processor number believed; the kernel's own limit (NR_CPUS) is 8192 on the
// distributions' largest builds.
constexpr long kMaxCpu = 1 << 16;

// The whole text must be the number: "3x", " 3" and empty text all give nothing, while a minus
// sign is accepted, so callers check the sign.
std::optional<long> number(std::string_view text, int base = 10) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0-3,8,10-11" as the list of numbers it names; nothing when it is not such a list.
std::optional<std::vector<long>> cpuList(std::string_view text) {
  std::vector<long> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    // After a trailing comma the rest is empty and the loop ends, so "0-3," still parses; an empty
    // part between two commas fails in number().
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    auto dash = part.find('-');
    auto first = number(part.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
    // The bound is checked before the range is expanded, so a corrupt "0-999999999" is refused
    // instead of filling memory.
    if (!first || !last || *first < 0 || *last < *first || *last >= kMaxCpu) return std::nullopt;
    for (long cpu = *first; cpu <= *last; ++cpu) out.push_back(cpu);
  }
  return out;
}

// The processor makers' ids of the ARM Main ID Register as /proc/cpuinfo prints them, and the
// cores they name (from the makers' technical reference manuals).
struct ArmPart {
  unsigned implementer;
  unsigned part;
  std::string_view name;
};
// Part numbers are assigned by each implementer separately, so an entry matches only on both ids.
constexpr ArmPart kArmParts[] = {
    {0x41, 0xd03, "Cortex-A53"},    {0x41, 0xd04, "Cortex-A35"},
    {0x41, 0xd05, "Cortex-A55"},    {0x41, 0xd07, "Cortex-A57"},
    {0x41, 0xd08, "Cortex-A72"},    {0x41, 0xd09, "Cortex-A73"},
    {0x41, 0xd0a, "Cortex-A75"},    {0x41, 0xd0b, "Cortex-A76"},
    {0x41, 0xd0c, "Neoverse-N1"},   {0x41, 0xd0d, "Cortex-A77"},
    {0x41, 0xd40, "Neoverse-V1"},   {0x41, 0xd41, "Cortex-A78"},
    {0x41, 0xd44, "Cortex-X1"},     {0x41, 0xd46, "Cortex-A510"},
    {0x41, 0xd47, "Cortex-A710"},   {0x41, 0xd48, "Cortex-X2"},
    {0x41, 0xd49, "Neoverse-N2"},   {0x41, 0xd4d, "Cortex-A715"},
    {0x41, 0xd4e, "Cortex-X3"},     {0x41, 0xd4f, "Neoverse-V2"},
    {0x41, 0xd80, "Cortex-A520"},   {0x41, 0xd81, "Cortex-A720"},
    {0x41, 0xd82, "Cortex-X4"},     {0x41, 0xd84, "Neoverse-V3"},
    {0x41, 0xd8e, "Neoverse-N3"},   {0x51, 0x001, "Oryon"},
    {0x51, 0x800, "Kryo 2xx Gold"}, {0x51, 0x801, "Kryo 2xx Silver"},
    {0x51, 0x802, "Kryo 3xx Gold"}, {0x51, 0x803, "Kryo 3xx Silver"},
    {0x51, 0x804, "Kryo 4xx Gold"}, {0x51, 0x805, "Kryo 4xx Silver"},
    {0x51, 0xc00, "Falkor"},        {0x61, 0x022, "M1 Icestorm"},
    {0x61, 0x023, "M1 Firestorm"},  {0x61, 0x032, "M2 Blizzard"},
    {0x61, 0x033, "M2 Avalanche"},  {0xc0, 0xac3, "AmpereOne"},
    {0xc0, 0xac4, "AmpereOne"},
};

// Each implementer used in kArmParts needs a name here: armProcessorName splits names at their
// first blank to find the maker.
std::string_view armMaker(unsigned implementer) {
  switch (implementer) {
    case 0x41:
      return "Arm";
    case 0x51:
      return "Qualcomm";
    case 0x61:
      return "Apple";
    case 0xc0:
      return "Ampere";
    default:
      return {};
  }
}

std::optional<unsigned> hexField(const std::string& value) {
  std::string_view v(value);
  // from_chars does not accept a 0x prefix in base 16; it would stop at the x.
  if (v.starts_with("0x") || v.starts_with("0X")) v.remove_prefix(2);
  auto n = number(v, 16);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<unsigned>(*n);
}

}  // namespace

std::optional<ProcessorCounts> processorCountsFromSys(const std::filesystem::path& root) {
  const std::string base = "sys/devices/system/cpu/";
  auto online = readKernelLine(root, base + "online");
  if (!online) return std::nullopt;
  auto cpus = cpuList(*online);
  if (!cpus || cpus->empty()) return std::nullopt;
  ProcessorCounts counts{.threads = static_cast<int>(cpus->size())};
  std::set<std::string> packages;
  std::set<std::pair<std::string, std::string>> cores;
  for (long cpu : *cpus) {
    const std::string topology = base + "cpu" + std::to_string(cpu) + "/topology/";
    auto package = readKernelLine(root, topology + "physical_package_id");
    // core_cpus_list since Linux 5.7; thread_siblings_list before and still beside it.
    auto siblings = readKernelLine(root, topology + "core_cpus_list");
    if (!siblings) siblings = readKernelLine(root, topology + "thread_siblings_list");
    // Such a processor still counts as a thread, so cores and sockets can fall short of the real
    // machine.
    if (!package || !siblings) continue;
    packages.insert(*package);
    // Threads of one core read the same sibling list and collapse into one entry. With "0-3"
    // online in one package and the lists "0-1", "0-1", "2-3", "2-3", the result is 4 threads, 2
    // cores and 1 socket.
    cores.emplace(*package, *siblings);
  }
  counts.cores = static_cast<int>(cores.size());
  counts.sockets = static_cast<int>(packages.size());
  return counts;
}

std::optional<std::string> armProcessorName(const std::filesystem::path& root,
                                            std::string_view cpuinfo) {
  if (auto model = readKernelLine(root, "proc/device-tree/model"); model && !model->empty())
    return model;
  std::optional<unsigned> implementer;
  std::vector<std::string> names;  // each core type once, in processor order
  for (auto line : textLines(cpuinfo)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = cleanText(line.substr(0, colon));
    std::string value = cleanText(line.substr(colon + 1));
    if (key == "CPU implementer") {
      // Remembered for the part line that follows in the same processor's block; an unreadable
      // value clears it, so that part is skipped rather than paired with the previous processor's
      // maker.
      implementer = hexField(value);
    } else if (key == "CPU part" && implementer) {
      auto part = hexField(value);
      if (!part) continue;
      std::string name;
      for (const auto& p : kArmParts)
        if (p.implementer == *implementer && p.part == *part) name = std::string(p.name);
      std::string_view maker = armMaker(*implementer);
      if (name.empty() && maker.empty()) continue;
      // An unlisted core of a known maker keeps its id as printed, as in "Arm part 0xfff".
      if (name.empty()) name = "part " + value;
      std::string full = maker.empty() ? name : std::string(maker) + " " + name;
      bool seen = false;
      // Cpuinfo repeats the ids for each processor, so eight cores of two types must leave two
      // names.
      for (const auto& n : names) seen = seen || n == full;
      if (!seen) names.push_back(full);
    }
  }
  if (names.empty()) return std::nullopt;
  // "Arm Cortex-A55 + Cortex-A76": the maker once when every core type shares it.
  std::string out = names.front();
  for (size_t i = 1; i < names.size(); ++i) {
    auto space = names[i].find(' ');
    // The comparison is with the first name's maker; a core from another maker is appended with
    // its full name.
    bool sameMaker = names[i].substr(0, space) == out.substr(0, out.find(' '));
    out += " + " + (sameMaker ? names[i].substr(space + 1) : names[i]);
  }
  return out;
}

std::optional<double> highestPolicyMHz(const std::filesystem::path& root) {
  const std::string base = "sys/devices/system/cpu/cpufreq/";
  std::optional<double> highest;
  for (const auto& policy : kernelFolderEntries(root, base)) {
    // The folder can also hold entries that are no policy, such as the "boost" switch.
    if (!policy.starts_with("policy")) continue;
    auto khz = readKernelNumber(root, base + policy + "/cpuinfo_max_freq");
    // Policies of 1800000 and 2400000 kHz give 2400.
    if (khz && *khz > 0 && (!highest || *khz / 1000 > *highest)) highest = *khz / 1000;
  }
  return highest;
}

}  // namespace tarvo
