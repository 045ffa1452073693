#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// Metrics, summary and finding of the inventory stage from the `system` dictionary and the
// lengths of the disk, adapter and audio lists. A dictionary carrying "error" gives the failure
// result (status "warn", score 0); any other gives status "done" and score 100.
StageResult inventoryResult(const nlohmann::json& system, int disks, int adapters, int audio,
                            const InventoryWords& words);

// The queries the inventory stage runs; tests hand in their own readings.
struct InventoryStageOptions {
  std::function<nlohmann::json()> system;
  std::function<std::vector<DiskHealth>()> diskHealth;
  std::function<std::vector<NetAdapter>()> netAdapters;
  std::function<std::vector<std::string>()> audio;
  InventoryWords words;
};

// The "inventory" stage function. Stores the dictionary on the App (the report takes it from
// there) before the other queries run, and never returns an error. The queries run to their
// own limits; the token is not consulted.
[[nodiscard]] Result<StageResult> stageInventory(App& app, std::stop_token token,
                                                 const InventoryStageOptions& options);

}  // namespace tarvo
