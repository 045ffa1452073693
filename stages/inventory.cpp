#include "stages/inventory.h"

#include "base/json_decode.h"
#include "base/text_format.h"

namespace tarvo {

StageResult inventoryResult(const nlohmann::json& system, int disks, int adapters, int audio) {
  auto text = [&](const char* key) { return toStr(jsonAt(system, key)); };
  const std::string host = text("hostname");
  const std::string cpu = text("cpu");
  const double ramGb = toFloat(jsonAt(system, "ramGb"));

  std::vector<Metric> metrics{
      metric("Host", host),
      metric("OS", text("os")),
      metric("CPU", cpu),
      metric("Cores / threads",
             format("%lld / %lld", static_cast<long long>(toInt(jsonAt(system, "cores"))),
                    static_cast<long long>(toInt(jsonAt(system, "threads"))))),
      metric("Memory", format("%.1f GB", ramGb)),
      metric("Motherboard", text("motherboard")),
      metric("BIOS", text("bios")),
      metric("Physical disks", format("%d", disks)),
      metric("Network adapters", format("%d", adapters)),
      metric("Audio endpoints", format("%d", audio)),
  };

  if (std::string error = text("error"); !error.empty()) {
    return StageResult{
        "warn", 0, "Inventory failed: " + error, std::move(metrics),
        std::vector<Finding>{finding("warn", "System inventory could not be read", error,
                                     "Run the agent as administrator and retry.")}};
  }

  if (auto gpus = toSlice(jsonAt(system, "gpus")); !gpus.empty())
    metrics.push_back(metric("Graphics", toStr(&gpus.front())));
  if (auto monitors = toSlice(jsonAt(system, "monitors")); !monitors.empty())
    metrics.push_back(metric("Monitor", toStr(&monitors.front())));

  return StageResult{"done", 100,
                     format("%s · %s · %.1f GB RAM · %d physical disk(s)", host.c_str(),
                            cpu.c_str(), ramGb, disks),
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
  return inventoryResult(system, disks, adapters, audio);
}

}  // namespace tarvo
