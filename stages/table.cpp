#include "stages/table.h"

#include "engine/catalogue.h"
#include "stages/audio.h"
#include "stages/cpu.h"
#include "stages/display.h"
#include "stages/gpu.h"
#include "stages/inventory.h"
#include "stages/memory.h"
#include "stages/network.h"
#include "stages/power.h"
#include "stages/security.h"
#include "stages/stability.h"
#include "stages/storage.h"

namespace tarvo {
namespace {

// Stands in for a stage whose measurement this build does not have yet.
Result<StageResult> notAvailable(App&, std::stop_token) {
  return StageResult{"skipped", 0, "Not available in this build yet.", std::nullopt, std::nullopt};
}

StageFunction stageFor(const std::string& key) {
  if (key == "inventory")
    return [](App& app, std::stop_token token) { return stageInventory(app, token); };
  if (key == "cpu") return [](App& app, std::stop_token token) { return stageCPU(app, token); };
  if (key == "memory")
    return [](App& app, std::stop_token token) { return stageMemory(app, token); };
  if (key == "storage")
    return [](App& app, std::stop_token token) { return stageStorage(app, token); };
  if (key == "gpu") return [](App& app, std::stop_token token) { return stageGPU(app, token); };
  if (key == "network")
    return [](App& app, std::stop_token token) { return stageNetwork(app, token); };
  if (key == "display")
    return [](App& app, std::stop_token token) { return stageDisplay(app, token); };
  if (key == "audio") return [](App& app, std::stop_token token) { return stageAudio(app, token); };
  if (key == "power") return [](App& app, std::stop_token token) { return stagePower(app, token); };
  if (key == "security")
    return [](App& app, std::stop_token token) { return stageSecurity(app, token); };
  if (key == "stability")
    return [](App& app, std::stop_token token) { return stageStability(app, token); };
  return notAvailable;
}

}  // namespace

StageTable stageTable() {
  StageTable table;
  for (const auto& stage : stageDefs()) table.push_back({stage.key, stageFor(stage.key)});
  return table;
}

}  // namespace tarvo
