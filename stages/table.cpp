#include "stages/table.h"

#include "engine/catalogue.h"

namespace tarvo {
namespace {

// Stands in for a stage whose measurement this build does not have yet.
Result<StageResult> notAvailable(App&, std::stop_token) {
  return StageResult{"skipped", 0, "Not available in this build yet.", std::nullopt, std::nullopt};
}

}  // namespace

StageTable stageTable() {
  StageTable table;
  for (const auto& stage : stageDefs()) table.push_back({stage.key, notAvailable});
  return table;
}

}  // namespace tarvo
