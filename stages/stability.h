#pragma once

#include <functional>
#include <stop_token>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// Score, metrics, findings and summary of the stability stage from a week of System-log events
// and the counters kept beside them: status "done", or "skipped" with score 0 when the event log
// could not be read.
StageResult stabilityResult(const StabilityInfo& info, const StabilityWords& words);

// The query the stability stage runs; tests hand in their own reading.
struct StabilityStageOptions {
  std::function<StabilityInfo()> stability;
  StabilityWords words;
};

// The "stability" stage function; never returns an error, and the token is not consulted.
[[nodiscard]] Result<StageResult> stageStability(App& app, std::stop_token token,
                                                 const StabilityStageOptions& options);

}  // namespace tarvo
