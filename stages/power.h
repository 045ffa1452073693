#pragma once

#include <functional>
#include <stop_token>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// Score, metrics, findings and summary of the power and thermal stage (status "done") from the
// power reading, the current temperature (°C, 0: none) and the processor stage's sustained-load
// retention and peak temperature (both 0 when that stage has not run).
StageResult powerResult(const PowerInfo& power, double currentTempC, double cpuRetention,
                        double cpuMaxTemp);

// The queries the power and thermal stage runs; tests hand in their own readings.
struct PowerStageOptions {
  std::function<PowerInfo()> power;
  std::function<SensorSnapshot()> sensors;
};

// The "power" stage function. Reads the processor stage's figures from the App and never
// returns an error; the token is not consulted.
[[nodiscard]] Result<StageResult> stagePower(App& app, std::stop_token token,
                                             const PowerStageOptions& options);

}  // namespace tarvo
