#pragma once

#include <functional>
#include <stop_token>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// Score (10..95 by a fixed table of points), metrics, findings and summary of the security
// stage (status "done").
StageResult securityResult(const SecurityInfo& security, const SecurityWords& words);

// The query the security stage runs; tests hand in their own reading.
struct SecurityStageOptions {
  std::function<SecurityInfo()> security;
  SecurityWords words;
};

// The "security" stage function; never returns an error, and the token is not consulted.
[[nodiscard]] Result<StageResult> stageSecurity(App& app, std::stop_token token,
                                                const SecurityStageOptions& options);

}  // namespace tarvo
