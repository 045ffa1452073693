#include "stages/table.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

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
#ifdef TARVO_TEST_HOOKS
#include "platform/process.h"
#endif

namespace tarvo {
namespace {

// Stands in for a stage whose measurement this build does not have.
[[nodiscard]] Result<StageResult> notAvailable(App&, std::stop_token) {
  return StageResult{"skipped", 0, "Not available in this build yet.", std::nullopt, std::nullopt};
}

// How long the graphics, display and audio stages wait for the page. A build with tests lets
// TARVO_TEST_BROWSER_WAIT_MS (0 to 60000) shorten every such wait, so that tests running a
// whole scan through the program with no page open need not sit out 70 s of waiting; a build
// without tests (every release) always waits the stage's own limit.
std::chrono::milliseconds browserWait(std::chrono::milliseconds stageLimit) {
#ifdef TARVO_TEST_HOOKS
  if (std::optional<std::string> text = environmentVariable("TARVO_TEST_BROWSER_WAIT_MS")) {
    int ms = -1;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (error == std::errc{} && end == text->data() + text->size() && ms >= 0 && ms <= 60000)
      return std::min(stageLimit, std::chrono::milliseconds(ms));
  }
#endif
  return stageLimit;
}

// The stage function that calls `stage` with the options made from the probe set.
template <typename Options>
StageFunction withOptions(Result<StageResult> (*stage)(App&, std::stop_token, const Options&),
                          Options options) {
  return [stage, options = std::move(options)](App& app, std::stop_token token) {
    return stage(app, std::move(token), options);
  };
}

StageFunction stageFor(const std::string& key, const ProbeSet& p, StageTableOptions t) {
  if (key == "inventory")
    return withOptions(stageInventory, InventoryStageOptions{.system = p.system,
                                                             .diskHealth = p.diskHealth,
                                                             .netAdapters = p.netAdapters,
                                                             .audio = p.audio,
                                                             .words = p.words.inventory});
  if (key == "cpu") {
    CpuStageOptions o;
    o.sensors = p.sensors;
    o.words = p.words.cpu;
    return withOptions(stageCPU, std::move(o));
  }
  if (key == "memory") {
    MemoryStageOptions o;
    o.available = p.availableRAMMB;
    o.installed = p.totalRAMMB;
    o.words = p.words.memory;
    return withOptions(stageMemory, std::move(o));
  }
  if (key == "storage") {
    StorageStageOptions o;
    o.freeSpace = p.freeSpaceMB;
    o.diskHealth = p.diskHealth;
    o.words = p.words.storage;
    return withOptions(stageStorage, std::move(o));
  }
  if (key == "gpu") {
    GpuStageOptions o;
    o.adapter = p.gpu;
    o.assessment = p.d3dAssessment;
    o.waitLimit = browserWait(o.waitLimit);
    o.words = p.words.gpu;
    o.noPage = t.noPage;
    return withOptions(stageGPU, std::move(o));
  }
  if (key == "network") {
    NetworkStageOptions o = networkStageDefaults();
    o.adapters = p.netAdapters;
    return withOptions(stageNetwork, std::move(o));
  }
  if (key == "display") {
    DisplayStageOptions o;
    o.displayInfo = p.display;
    o.waitLimit = browserWait(o.waitLimit);
    o.words = p.words.display;
    o.noPage = t.noPage;
    return withOptions(stageDisplay, std::move(o));
  }
  if (key == "audio") {
    AudioStageOptions o;
    o.audioInfo = p.audio;
    o.waitLimit = browserWait(o.waitLimit);
    o.noPage = t.noPage;
    return withOptions(stageAudio, std::move(o));
  }
  if (key == "power")
    return withOptions(stagePower, PowerStageOptions{.power = p.power, .sensors = p.sensors});
  if (key == "security")
    return withOptions(stageSecurity,
                       SecurityStageOptions{.security = p.security, .words = p.words.security});
  if (key == "stability")
    return withOptions(stageStability,
                       StabilityStageOptions{.stability = p.stability, .words = p.words.stability});
  return notAvailable;
}

}  // namespace

StageTable stageTable(const ProbeSet& probes, StageTableOptions options) {
  StageTable table;
  for (const auto& stage : stageDefs())
    table.push_back({stage.key, stageFor(stage.key, probes, options)});
  return table;
}

}  // namespace tarvo
