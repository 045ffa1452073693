/*
 * Turns a dictionary of system readings and three device lists into the inventory stage's result.
 * The stage function runs the system query first, hands the dictionary to the App, then runs the
 * device queries and keeps only their lengths. The result function needs no App: it builds ten
 * fixed metrics, returns early if the dictionary carries an error, and otherwise appends optional
 * metrics and a summary line.
 */
#include "stages/inventory.h"

#include "base/json_decode.h"
#include "base/text_format.h"
#include "engine/readings.h"

namespace tarvo {

StageResult inventoryResult(const nlohmann::json& system, int disks, int adapters, int audio,
                            const InventoryWords& words) {
  auto text = [&](const char* key) { return toStr(jsonAt(system, key)); };
  const std::string host = text("hostname");
  const std::string cpu = text("cpu");
  const double ramGb = toFloat(jsonAt(system, "ramGb"));
  // The tests supply these as doubles, so 8.0 and 16.0 become the integers shown as "8 / 16". Both
  // must be positive; with 8 cores and 0 threads the metric gets an empty text, not half a pair.
  const int64_t cores = toInt(jsonAt(system, "cores")), threads = toInt(jsonAt(system, "threads"));

  std::vector<Metric> metrics{
      textMetric("Host", host),
      textMetric("OS", text("os")),
      textMetric("CPU", cpu),
      textMetric("Cores / threads", cores > 0 && threads > 0
                                        ? format("%lld / %lld", static_cast<long long>(cores),
                                                 static_cast<long long>(threads))
                                        : std::string()),
      readingMetric("Memory", reported(ramGb), "%.1f GB"),
      textMetric("Motherboard", text("motherboard")),
      textMetric("BIOS", text("bios")),
      metric("Physical disks", format("%d", disks)),
      metric("Network adapters", format("%d", adapters)),
      metric("Audio endpoints", format("%d", audio)),
  };

  // Tested after the fixed metrics are built, so a failed query still shows the disk, adapter and
  // audio counts, and before the optional ones, which a failure omits.
  if (std::string error = text("error"); !error.empty()) {
    return StageResult{"warn", 0, "Inventory failed: " + error, std::move(metrics),
                       std::vector<Finding>{finding("warn", "System inventory could not be read",
                                                    error, words.failedFix)}};
  }

  // Only the first entry is shown; an absent, null or empty list adds no row.
  if (auto gpus = toSlice(jsonAt(system, "gpus")); !gpus.empty())
    metrics.push_back(textMetric("Graphics", toStr(&gpus.front())));
  if (auto monitors = toSlice(jsonAt(system, "monitors")); !monitors.empty())
    metrics.push_back(textMetric("Monitor", toStr(&monitors.front())));
  // What kind of machine this is, so that a virtual machine's figures read as such; only where
  // the probe set reads it.
  if (jsonAt(system, "machine")) metrics.push_back(textMetric("System", text("machine")));
  // Presence decides, not content: "No" still gets a row.
  if (jsonAt(system, "virtualMachine"))
    metrics.push_back(textMetric("Virtual machine", text("virtualMachine")));

  const auto ram = reported(ramGb);
  // Parts with no value drop out together with their separator, while the disk count stays even at
  // 0.
  return StageResult{"done", 100,
                     joinPresent({reportedText(host), reportedText(cpu),
                                  ram ? std::optional(format("%.1f GB RAM", *ram)) : std::nullopt,
                                  format("%d physical disk(s)", disks)}),
                     std::move(metrics), std::vector<Finding>{}};
}

Result<StageResult> stageInventory(App& app, std::stop_token,
                                   const InventoryStageOptions& options) {
  app.progress("inventory", 8, "Reading firmware, CPU, memory modules, disks and buses");
  nlohmann::json system = options.system();
  // The report takes the dictionary from the App; the metrics come from this local copy.
  app.setSystem(system);

  app.progress("inventory", 45, "Enumerating GPUs, monitors, network adapters and battery");
  const auto disks = static_cast<int>(options.diskHealth().size());
  const auto adapters = static_cast<int>(options.netAdapters().size());
  const auto audio = static_cast<int>(options.audio().size());

  app.progress("inventory", 80, "Cross-checking device inventory");
  return inventoryResult(system, disks, adapters, audio, options.words);
}

}  // namespace tarvo
