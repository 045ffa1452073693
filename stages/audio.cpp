/*
 * Turns the audio device names and the user's reply to a stereo tone check into a stage result.
 * stageAudio gathers both inputs, querying the devices before it prompts and waits, and
 * audioResult does the scoring from those values alone, without touching the App. A missing answer
 * ends in a "skipped" result, not an error.
 */
#include "stages/audio.h"

#include <algorithm>
#include <cctype>

#include "base/text_format.h"
#include "engine/readings.h"

namespace tarvo {
namespace {

// The cast makes the argument match %llu even where size_t is a different type.
std::string count(size_t n) { return format("%llu", static_cast<unsigned long long>(n)); }

}  // namespace

StageResult audioResult(const std::vector<std::string>& devices,
                        const std::optional<BrowserAudio>& answer) {
  if (!answer) {
    std::string summary = devices.empty()
                              ? "No audio response recorded; stage skipped"
                              : format("%llu audio endpoint(s) found; no channel response recorded",
                                       static_cast<unsigned long long>(devices.size()));
    return StageResult{"skipped", 0, std::move(summary),
                       std::vector<Metric>{metric("Devices", count(devices.size()))},
                       std::vector<Finding>{}};
  }

  // The page sends the button's word; the case is only for display, so it stays in the texts.
  const std::string& heard = answer->heard;
  // Only letter case is folded: "NONE" becomes "none" and scores 0, while "left" or an empty text
  // matches no branch below and keeps 50 without a finding.
  const std::string key = asciiLower(heard);
  std::vector<Metric> metrics{metric("Result", heard), metric("Devices", count(devices.size()))};
  // front() on an empty vector is undefined, so the metric is left out when no device was found.
  // Only the first name is shown; the others just count.
  if (!devices.empty()) metrics.push_back(textMetric("Output", devices.front()));

  std::vector<Finding> findings;
  int64_t score = 50;  // an answer the page does not offer says nothing either way
  if (key == "both") {
    score = 100;
  } else if (key == "one") {
    score = 55;
    findings.push_back(finding("warn", "One audio channel is missing",
                               "Only one side of the stereo test was heard.",
                               "Check the cable, headphone jack and balance settings."));
  } else if (key == "none") {
    score = 0;
    findings.push_back(finding("warn", "No audio output detected",
                               "The browser could not produce a tone that you could hear.",
                               "Check the output device, volume and mute switch, then retest."));
  }
  return StageResult{"done", score, "Audio: " + heard, std::move(metrics), std::move(findings)};
}

Result<StageResult> stageAudio(App& app, std::stop_token token, const AudioStageOptions& options) {
  // The query comes before the early return so that a skipped result still carries the device
  // count.
  std::vector<std::string> devices = options.audioInfo();
  if (options.noPage) return audioResult(devices, std::nullopt);
  app.progress("audio", 20, "Play the left and right test tones in the browser, then answer");
  std::optional<BrowserAudio> answer;
  // The stored answer is read only when the wait reports success; otherwise the optional stays
  // empty, which audioResult turns into "skipped".
  if (app.waitFor(token, options.waitLimit, [&] { return app.hasAudio(); }))
    answer = app.audioValue();
  return audioResult(devices, answer);
}

}  // namespace tarvo
