/*
 * Reads the graphics adapter, runs the platform's own assessment where there is one, takes the
 * page's shader load and turns all of it into one stage result. stageGPU keeps the order: adapter,
 * assessment, then the wait for the page. The assessment's text goes through parseWinsatD3D into
 * nativeScore and nativeNote, which are shown but add no points. gpuResult then builds the result
 * from those readings alone, and its score rests on the page's frame rate and jitter.
 */
#include "stages/gpu.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"

namespace tarvo {
namespace {

// 60 fps of the page's shader loop earns full marks.
constexpr double kGpuFpsReference = 60;
// Frame-time jitter (ms) above which the score loses points.
constexpr double kGpuJitterPenaltyMs = 8;
constexpr int64_t kGpuJitterPenalty = 10;
// Below this frame rate the render throughput is worth a finding.
constexpr double kLowFps = 30;
// Fewer frames or less measured GPU time than this is too little to score.
constexpr int64_t kMinFrames = 5;
// Both limits are inclusive: 5 frames in exactly 0.25 s are enough. 0.25 has an exact binary form,
// so rounding does not blur that comparison.
constexpr double kMinSeconds = 0.25;

std::string integer(int64_t value) { return format("%lld", static_cast<long long>(value)); }

// Fills in the native score and note from one run of the assessment.
void judgeAssessment(GPUInfo& g, const ProcessOutput& run, const GpuWords& words) {
  // The output of a failed run is not read, even if it holds a score.
  if (run.error) {
    g.nativeScore = 0;
    g.nativeNote = words.assessmentFailed;
    return;
  }
  // 0 stands for no figure found, and then the note says only that the run completed.
  g.nativeScore = parseWinsatD3D(run.output);
  g.nativeNote = g.nativeScore > 0 ? words.assessmentDone + format(" · score %.2f", g.nativeScore)
                                   : words.assessmentDone;
}

bool genericDriver(const GPUInfo& g, const GpuWords& words) {
  const std::string name = asciiLower(g.name), driver = asciiLower(g.driver);
  // The marks must be in lower case, because name and driver are lowered before the search and the
  // marks are not.
  for (const auto& mark : words.genericDriverMarks)
    if (name.contains(mark) || driver.contains(mark)) return true;
  return false;
}

// The confidence test is an exact match: "Low" or an empty text passes, while "low" rules a run
// out however many frames it has.
bool scorable(const BrowserGPU& b) {
  return b.frames >= kMinFrames && b.seconds >= kMinSeconds && b.fps > 0 && b.confidence != "low";
}

// Called before the run is judged, so a run too weak to score still shows its figures. The metrics
// appear in the result in the order they are added here.
void appendBrowserMetrics(std::vector<Metric>& m, const BrowserGPU& b) {
  m.push_back(metricUnit("GPU render", format("%.1f", b.fps), "fps"));
  m.push_back(metricUnit("Present rate", format("%.1f", b.presentFps), "fps"));
  m.push_back(metric("Frames", integer(b.frames)));
  m.push_back(metricUnit("Measured GPU time", format("%.2f", b.seconds), "s"));
  m.push_back(metricUnit("Wall time", format("%.2f", b.wallSeconds), "s"));
  m.push_back(metricUnit("Frame time", format("%.2f", b.frameMs), "ms"));
  m.push_back(metricUnit("Frame jitter", format("%.2f", b.jitterMs), "ms"));
  m.push_back(metricUnit("95th percentile", format("%.2f", b.p95Ms), "ms"));
  m.push_back(metric("Draw calls", integer(b.drawCalls)));
  m.push_back(metric("Shader iterations", integer(b.shaderIterations)));
  m.push_back(metric("Canvas", integer(b.width) + " × " + integer(b.height)));
  m.push_back(metric("Renderer", b.renderer));
  m.push_back(metric("Visibility", b.visibility));
  m.push_back(metric("Confidence", b.confidence));
}

}  // namespace

namespace {

// The blanks of winsat's output, line breaks included.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// at must not exceed text.size(), or the unsigned subtraction wraps to a huge number. word must be
// in lower case, since only the text is lowered.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

// The score after one "d3d" at `at`: "d3d", blanks, "score", blanks, an optional ":" or "=",
// blanks, then digits with an optional fraction. Empty when the text there is not a score.
std::string_view scoreAt(std::string_view text, size_t at) {
  at = skipBlanks(text, at + 3);
  if (!startsWithNoCase(text, at, "score")) return {};
  at = skipBlanks(text, at + 5);
  // At most one separator is taken: "score : 5" gives 5, but "score := 5" gives nothing.
  if (at < text.size() && (text[at] == ':' || text[at] == '=')) at = skipBlanks(text, at + 1);
  size_t start = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  if (at == start) return {};
  // A point belongs to the number only when a digit follows: "7." gives 7, and "9.9.1" stops at
  // 9.9.
  if (at + 1 < text.size() && text[at] == '.' && isDigit(text[at + 1])) {
    at += 2;
    while (at < text.size() && isDigit(text[at])) ++at;
  }
  // A view into the caller's text, valid only as long as that text is.
  return text.substr(start, at - start);
}

}  // namespace

double parseWinsatD3D(const std::string& output) {
  // Time linear in the length and no recursion: the output is the tool's and may be long.
  std::string_view text(output);
  // at + 3 is compared instead of size() - 3, which would wrap for a text shorter than three
  // characters. Stepping by one character finds overlapping marks: in "d3d3d score 5" the second
  // one leads to the score.
  for (size_t at = 0; at + 3 <= text.size(); ++at) {
    if (!startsWithNoCase(text, at, "d3d")) continue;
    // A run of blanks follows at most one "d3d", so a long run is not scanned again for each
    // failed try.
    std::string_view score = scoreAt(text, at);
    if (score.empty()) continue;
    nlohmann::json value = std::string(score);
    return toFloat(&value);
  }
  return 0;
}

std::string bgRenderer(const std::optional<BrowserGPU>& browser) {
  return browser ? browser->renderer : std::string();
}

StageResult gpuResult(const GPUInfo& g, const std::optional<BrowserGPU>& browser,
                      const GpuWords& words) {
  std::vector<Metric> metrics{
      textMetric("Adapter", g.name),
      textMetric("Driver", g.driver),
      readingMetric("VRAM", reported(g.memoryMB), "%.0f MB"),
      textMetric("Mode", reportedMode(g.resolution).value_or("")),
      readingMetric("Refresh", reported(g.refreshHz), "%.0f Hz"),
  };
  // Trimmed for the summary only; the Adapter metric keeps the name as read.
  std::string display = trimSpace(g.name);
  if (display.empty()) display = "Graphics adapter";

  // This status and the score of 0 stay for both unscored outcomes; a scorable run replaces them.
  std::string status = "skipped";
  int64_t s = 0;
  std::string summary;
  std::vector<Finding> findings;
  if (!browser) {
    summary = display + " · browser GPU test did not report";
    findings.push_back(
        finding("warn", "Browser graphics test did not report",
                "The native adapter information was read, but the on-screen WebGL "
                "workload did not return a result. The GPU was not scored.",
                "Keep the agent window open, then run the graphics-only test again."));
  } else {
    const BrowserGPU& b = *browser;
    appendBrowserMetrics(metrics, b);
    if (scorable(b)) {
      status = "done";
      // 45 fps gives 75, and with 9 ms jitter 65. The difference may fall below 0, as with 3 fps
      // and 20 ms: 5 - 10. The limit is applied when the result is built.
      s = percentOf(b.fps, kGpuFpsReference);
      if (b.jitterMs > kGpuJitterPenaltyMs) s -= kGpuJitterPenalty;
      summary = format("%s · %.1f fps GPU render · %.2f ms/frame · %s", display.c_str(), b.fps,
                       b.frameMs, b.renderer.c_str());
      // A hidden or rate-limited page still measured enough to score; say so.
      if (b.throttled || b.confidence == "medium")
        findings.push_back(finding(
            "info", "Graphics test ran in a throttled window",
            format("The GPU completed %lld frames in %.2f s of measured GPU time, but browser "
                   "visibility was %s. Keep the test window visible for the most reliable result.",
                   static_cast<long long>(b.frames), b.seconds, b.visibility.c_str()),
            "Run the graphics-only test again with the window visible and no other GPU-heavy "
            "tabs."));
      if (b.fps < kLowFps)
        findings.push_back(finding(
            "warn", "Graphics render throughput is low",
            format("The browser shader loop measured %.1f fps (%.2f ms per frame). This is a "
                   "WebGL workload, not a game benchmark, and it is not proof that the card is "
                   "dead. Check the driver, hardware acceleration and power mode.",
                   b.fps, b.frameMs),
            "Update the graphics driver from the GPU maker, enable hardware acceleration, close "
            "other GPU-heavy apps and rerun the graphics-only test."));
    } else {
      summary =
          format("%s · GPU test was throttled or too short (%.1f fps, %lld frames); not scored",
                 display.c_str(), b.fps, static_cast<long long>(b.frames));
      findings.push_back(finding(
          "warn", "Graphics test was throttled, not a failed GPU",
          format("Only %lld frame(s) were measured in %.2f s. The old requestAnimationFrame test "
                 "could report a healthy card as 0.2 fps when the tab was in the background. "
                 "This result is excluded instead of being called a dead GPU.",
                 static_cast<long long>(b.frames), b.seconds),
          "Keep the test window visible and run the graphics-only test again."));
    }
  }

  if (g.nativeScore > 0)
    metrics.push_back(metric(words.nativeScoreLabel, format("%.2f", g.nativeScore)));
  if (!g.nativeNote.empty()) metrics.push_back(metric("Native test", g.nativeNote));

  // Checked in every outcome, after the outcome's own findings; without a page result the adapter
  // alone can still bring it up.
  if (genericDriver(g, words))
    findings.push_back(finding("warn", words.genericDriver.title, words.genericDriver.detail,
                               words.genericDriver.fix));
  // Without a page result this is empty and matches neither word. The finding leaves the score as
  // it is.
  const std::string renderer = asciiLower(bgRenderer(browser));
  if (renderer.contains("swiftshader") || renderer.contains("software"))
    findings.push_back(
        finding("warn", "Software renderer in use",
                "The browser is rendering with a software WebGL backend. The score "
                "measures that backend, not the physical GPU.",
                "Enable hardware acceleration in the browser and update the graphics "
                "driver."));

  return StageResult{std::move(status), clamp(s, 0, 100), std::move(summary), std::move(metrics),
                     std::move(findings)};
}

Result<StageResult> stageGPU(App& app, std::stop_token token, const GpuStageOptions& options) {
  GPUInfo g = options.adapter();
  const std::string adapter = joinPresent({reportedText(g.name), reportedText(g.driver)}, " ");
  app.progress("gpu", 8,
               "Adapter: " + (adapter.empty() ? std::string(kNotReported) : trimSpace(adapter)));
  // Calling an empty std::function would throw, so a platform without an assessment skips this
  // block, and nativeScore and nativeNote stay as the adapter query left them.
  if (options.assessment) {
    app.progress("gpu", 16, options.words.assessmentProgress);
    judgeAssessment(g, options.assessment(), options.words);
  }
  // Placed after the assessment, so its metrics appear in a scan without a page too, while a page
  // result stored earlier is not used.
  if (options.noPage) return gpuResult(g, std::nullopt, options.words);
  app.progress("gpu", 30, "Running the full-screen GPU shader load in this browser");
  std::optional<BrowserGPU> browser;
  // When waitFor gives false, browser stays empty and gpuResult takes the no-result path.
  if (app.waitFor(token, options.waitLimit, [&] { return app.hasGPU(); })) browser = app.gpuValue();
  return gpuResult(g, browser, options.words);
}

}  // namespace tarvo
