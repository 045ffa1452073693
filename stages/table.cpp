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

// Stands in for a stage whose measurement this build does not have.
Result<StageResult> notAvailable(App&, std::stop_token) {
  return StageResult{"skipped", 0, "Not available in this build yet.", std::nullopt, std::nullopt};
}

// The stage function of `key`, called with the options made from the probe set.
template <typename Options, typename Stage>
StageFunction withOptions(Options options, Stage stage) {
  return [options = std::move(options), stage](App& app, std::stop_token token) {
    return stage(app, std::move(token), options);
  };
}

StageFunction stageFor(const std::string& key, const ProbeSet& p) {
  if (key == "inventory")
    return withOptions(InventoryStageOptions{.system = p.system,
                                             .diskHealth = p.diskHealth,
                                             .netAdapters = p.netAdapters,
                                             .audio = p.audio},
                       [](App& a, std::stop_token t, const InventoryStageOptions& o) {
                         return stageInventory(a, std::move(t), o);
                       });
  if (key == "cpu") {
    CpuStageOptions o;
    o.sensors = p.sensors;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const CpuStageOptions& o) {
      return stageCPU(a, std::move(t), o);
    });
  }
  if (key == "memory") {
    MemoryStageOptions o;
    o.available = p.availableRAMMB;
    o.installed = p.totalRAMMB;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const MemoryStageOptions& o) {
      return stageMemory(a, std::move(t), o);
    });
  }
  if (key == "storage") {
    StorageStageOptions o;
    o.freeSpace = p.freeSpaceMB;
    o.diskHealth = p.diskHealth;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const StorageStageOptions& o) {
      return stageStorage(a, std::move(t), o);
    });
  }
  if (key == "gpu") {
    GpuStageOptions o;
    o.adapter = p.gpu;
    o.assessment = p.d3dAssessment;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const GpuStageOptions& o) {
      return stageGPU(a, std::move(t), o);
    });
  }
  if (key == "network") {
    NetworkStageOptions o = networkStageDefaults();
    o.adapters = p.netAdapters;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const NetworkStageOptions& o) {
      return stageNetwork(a, std::move(t), o);
    });
  }
  if (key == "display") {
    DisplayStageOptions o;
    o.displayInfo = p.display;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const DisplayStageOptions& o) {
      return stageDisplay(a, std::move(t), o);
    });
  }
  if (key == "audio") {
    AudioStageOptions o;
    o.audioInfo = p.audio;
    return withOptions(std::move(o), [](App& a, std::stop_token t, const AudioStageOptions& o) {
      return stageAudio(a, std::move(t), o);
    });
  }
  if (key == "power")
    return withOptions(PowerStageOptions{.power = p.power, .sensors = p.sensors},
                       [](App& a, std::stop_token t, const PowerStageOptions& o) {
                         return stagePower(a, std::move(t), o);
                       });
  if (key == "security")
    return withOptions(SecurityStageOptions{.security = p.security},
                       [](App& a, std::stop_token t, const SecurityStageOptions& o) {
                         return stageSecurity(a, std::move(t), o);
                       });
  if (key == "stability")
    return withOptions(StabilityStageOptions{.stability = p.stability},
                       [](App& a, std::stop_token t, const StabilityStageOptions& o) {
                         return stageStability(a, std::move(t), o);
                       });
  return notAvailable;
}

}  // namespace

StageTable stageTable(const ProbeSet& probes) {
  StageTable table;
  for (const auto& stage : stageDefs()) table.push_back({stage.key, stageFor(stage.key, probes)});
  return table;
}

}  // namespace tarvo
