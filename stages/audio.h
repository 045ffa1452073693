#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// The audio stage's result from the device names and the user's answer, if one arrived.
// An answer gives status "done", scored by its "heard" text in any letter case ("both" 100,
// "one" 55, "none" 0, anything else 50); no answer gives status "skipped" with score 0.
StageResult audioResult(const std::vector<std::string>& devices,
                        const std::optional<BrowserAudio>& answer);

// The query the audio stage runs and how long it waits for the user; tests hand in their own
// device list and a short limit.
struct AudioStageOptions {
  std::function<std::vector<std::string>()> audioInfo;
  std::chrono::milliseconds waitLimit = std::chrono::seconds(25);
  // No page follows this scan (a scan from the command line): nobody can play the tones or
  // answer, so the stage asks for nothing and finishes at once without an answer.
  bool noPage = false;
};

// The "audio" stage function. Waits for the user's answer to the page's tone check (posted
// through App::setAudio); a cancelled scan only ends the wait early. Never returns an error.
[[nodiscard]] Result<StageResult> stageAudio(App& app, std::stop_token token,
                                             const AudioStageOptions& options);

}  // namespace tarvo
