#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// Score, summary, metrics and finding of the display stage (status "done") from the mode the
// system reports and the page's frame timing, if one arrived. Only a measured timing with a
// refresh rate above 0 is scored (at most 80); anything less gives the neutral 50. A mode the
// system did not give reads "not reported", and so does its colour depth, which is then only
// the query's default.
StageResult displayResult(const DisplayInfo& mode, const std::optional<BrowserDisplay>& browser,
                          const DisplayWords& words);

// The query the display stage runs and how long it waits for the page; tests hand in their own
// reading and a short limit.
struct DisplayStageOptions {
  std::function<DisplayInfo()> displayInfo;
  std::chrono::milliseconds waitLimit = std::chrono::seconds(15);
  DisplayWords words;
  // No page follows this scan (a scan from the command line): nobody times frames, so the stage
  // finishes at once with the mode alone.
  bool noPage = false;
};

// The "display" stage function. Waits for the page's timing result (posted through
// App::setDisplay); a cancelled scan only ends the wait early. Never returns an error.
[[nodiscard]] Result<StageResult> stageDisplay(App& app, std::stop_token token,
                                               const DisplayStageOptions& options);

}  // namespace tarvo
