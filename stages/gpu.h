#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// The Direct3D score in the assessment's output: the first "d3d score" figure, in any case, with
// optional blanks and an optional ":" or "=" ("D3D Score: 9.9", "d3dscore=7"); 0 when none.
double parseWinsatD3D(const std::string& output);

// The browser result's renderer text, or "" without a result.
std::string bgRenderer(const std::optional<BrowserGPU>& browser);

// Score, summary, metrics and findings of the graphics stage from the adapter (with the
// assessment's nativeScore and nativeNote filled in) and the page's shader load, if one arrived.
// Only the browser load is scored; a missing result, or one too short or throttled to trust,
// gives status "skipped" with score 0 so the stage stays out of the overall score.
// The native assessment's metrics and the generic-driver finding speak the platform's words.
StageResult gpuResult(const GPUInfo& adapter, const std::optional<BrowserGPU>& browser,
                      const GpuWords& words);

// The probes the graphics stage runs and how long it waits for the page; tests hand in their
// own readings, a runner with a short assessment limit, and a short wait.
struct GpuStageOptions {
  std::function<GPUInfo()> adapter;
  std::function<ProcessOutput()> assessment;  // empty: the platform has none
  std::chrono::milliseconds waitLimit = std::chrono::seconds(30);
  GpuWords words;
  // No page follows this scan (a scan from the command line): nobody runs the shader load, so
  // the stage asks for none and finishes at once with the no-result outcome.
  bool noPage = false;
};

// The "gpu" stage function. Reads the adapter, runs the assessment to its own limit, then waits
// for the page's result (posted through App::setGPU); a cancelled scan only ends the wait early,
// with the no-result outcome. Never returns an error.
[[nodiscard]] Result<StageResult> stageGPU(App& app, std::stop_token token,
                                           const GpuStageOptions& options);

}  // namespace tarvo
