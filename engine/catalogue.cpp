/*
 * Holds one fixed table of scan stages and derives the rest from it: fresh Stage records for a
 * run, the set of valid names, and the reading of a user's test list. Names normally pass through
 * splitTests, which cleans them, and then selectionMap, which decides between a targeted and a
 * full scan. As both check against the table's keys, a stage added there is known everywhere at
 * once.
 */
#include "engine/catalogue.h"

#include <algorithm>

#include "base/text_format.h"

namespace tarvo {
namespace {

struct StageDef {
  const char* key;
  const char* label;
  const char* description;
  const char* icon;
  int64_t weight;
};

// The order here is the order of the stages. The weights are shares of the overall percent and
// must add up to 100, so changing one means adjusting another.
constexpr StageDef kCatalogue[] = {
    {"inventory", "System inventory",
     "CPU, motherboard, BIOS, RAM modules, GPUs, disks, monitors, adapters, battery", "\u25A4", 5},
    {"cpu", "Processor",
     "Single-core and all-core throughput, then a sustained load to expose throttling", "\u25A6",
     18},
    {"memory", "Memory",
     "Allocate, write, read and verify a large buffer; measure bandwidth and random latency",
     "\u25A5", 14},
    {"storage", "Storage",
     "Sequential and random read/write on a temporary file; SMART/reliability counters", "\u25A3",
     20},
    {"gpu", "Graphics", "Adapter, driver and VRAM; WebGL shader load with frame pacing", "\u25C8",
     12},
    {"network", "Network", "Adapter link, gateway latency, DNS and real download/upload throughput",
     "\u21C5", 10},
    {"display", "Display",
     "Resolution, refresh, colour depth; frame pacing and full-screen panel patterns", "\u25AD", 5},
    {"audio", "Audio", "Output devices; left/right channel tone check", "\u266A", 3},
    {"power", "Power & thermal",
     "Battery design/full charge, AC state, temperatures and stress retention", "\u26A1", 5},
    {"security", "Security & OS",
     "Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates", "\u26E8", 4},
    {"stability", "Stability",
     "WHEA, disk, bugcheck and critical system events from the last seven days", "\u271A", 4},
};

}  // namespace

std::vector<Stage> stageDefs(const StageDescriptions& descriptions) {
  std::vector<Stage> stages;
  stages.reserve(std::size(kCatalogue));
  for (const auto& def : kCatalogue) {
    Stage s;
    s.key = def.key;
    s.label = def.label;
    auto own = descriptions.find(def.key);
    // A description that is found wins even if it is empty.
    s.description = own != descriptions.end() ? own->second : def.description;
    s.icon = def.icon;
    s.weight = def.weight;
    s.status = "pending";
    stages.push_back(std::move(s));
  }
  return stages;
}

const std::set<std::string>& knownTests() {
  // Built once on first use, which C++ makes thread-safe for a local static; the returned
  // reference stays valid for later calls.
  static const std::set<std::string> keys = [] {
    std::set<std::string> k;
    for (const auto& def : kCatalogue) k.insert(def.key);
    return k;
  }();
  return keys;
}

std::vector<std::string> splitTests(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Without a further comma the length becomes huge, and substr cuts it at the end of the text.
    // After a trailing comma `start` equals the size, which substr allows: "cpu," gives "cpu" and
    // an empty piece that is dropped.
    std::string piece = asciiLower(trimSpace(text.substr(start, comma - start)));
    if (knownTests().contains(piece)) out.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

Selection selectionMap(const std::vector<std::string>& tests) {
  std::set<std::string> selected;
  for (const auto& name : tests)
    if (name != "inventory" && knownTests().contains(name)) selected.insert(name);
  // Nothing selectable means a full scan, not an empty one. This covers an empty list, the
  // inventory alone and a list of unknown names.
  if (selected.empty()) return {};
  return {std::move(selected), true};
}

}  // namespace tarvo
