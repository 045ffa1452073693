/*
 * Turns the system's display mode and the page's frame timing into a score, a summary line,
 * metrics and findings. stageDisplay does the work that touches the outside: it runs the query,
 * waits for the page and passes both readings on. displayResult then judges them without an App, a
 * clock or a wait. It ends in one of three ways: no page result, a page result without a usable
 * refresh rate, or a scored timing.
 */
#include "stages/display.h"

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"

namespace tarvo {
namespace {

// 60 Hz and 60 fps earn the full share of their terms.
constexpr double kRefreshReference = 60;
constexpr double kFpsReference = 60;
// This share and the next are points out of 100 and sum to 80, so a perfect timing with low jitter
// ends at 80.
constexpr int64_t kRefreshShare = 50;
constexpr int64_t kFpsShare = 30;
// Frame-time jitter (ms) above which the score loses points, and above which it is a finding.
constexpr double kJitterPenaltyMs = 4;
// Taken once, however large the jitter: 9 ms costs the same 10 points as 5 ms.
constexpr int64_t kJitterPenalty = 10;
constexpr double kJitterFindingMs = 8;
// What the stage gives when there is no frame timing to judge: it says nothing about the screen.
constexpr int64_t kNeutralScore = 50;

std::string modeText(int64_t width, int64_t height) {
  return format("%lldx%lld", static_cast<long long>(width), static_cast<long long>(height));
}

}  // namespace

StageResult displayResult(const DisplayInfo& mode, const std::optional<BrowserDisplay>& browser,
                          const DisplayWords& words) {
  const std::optional<std::string> size = reportedMode(mode.width, mode.height);
  const std::optional<double> refresh = reported(mode.refreshHz);
  // Without a mode the depth is only the query's default, not a reading.
  const std::optional<double> depth =
      size ? reported(static_cast<double>(mode.colorDepth)) : std::nullopt;
  // Gives nothing when the refresh rate was not reported, so that joinPresent leaves the part out
  // of the summary.
  auto hz = [&](const char* suffix) -> std::optional<std::string> {
    if (!refresh) return std::nullopt;
    return format("%.0f Hz", *refresh) + suffix;
  };
  std::vector<Metric> metrics{
      textMetric("Mode", size.value_or("")),
      readingMetric("Refresh", refresh, "%.0f Hz"),
      readingMetric("Colour depth", depth, "%.0f-bit"),
  };
  // front() needs a non-empty list; of several monitors the first is the one shown.
  if (!mode.monitors.empty()) metrics.push_back(textMetric("Monitor", mode.monitors.front()));

  if (!browser) {
    std::string summary = joinPresent(
        {size, hz(""), depth ? std::optional(format("%.0f-bit", *depth)) : std::nullopt});
    return StageResult{"done", kNeutralScore,
                       summary.empty() ? "Display mode " + std::string(kNotReported) : summary,
                       std::move(metrics), std::vector<Finding>{}};
  }

  const BrowserDisplay& b = *browser;
  metrics.push_back(metric("Measured mode", modeText(b.width, b.height)));
  metrics.push_back(metric("Device pixel ratio", format("%.2f", b.pixelRatio)));
  metrics.push_back(metric("Refresh measured", boolText(b.measured)));
  metrics.push_back(metric("Visibility", b.visibility));

  std::vector<Finding> findings;
  // A page that could not estimate the refresh rate posts 0; its frame rate alone proves little.
  if (!b.measured || b.refreshHz <= 0) {
    findings.push_back(finding(
        "info", "Display timing was not measured", words.notMeasuredDetail,
        "Run the display-only test again with the window visible and no other full-screen app."));
    return StageResult{"done", kNeutralScore,
                       joinPresent({size, hz(" reported"), "browser timing not measured"}),
                       std::move(metrics), std::move(findings)};
  }

  // Reached only with a usable timing, so an unusable one lists no frame rate or jitter.
  metrics.push_back(metricUnit("Frame rate", format("%.1f", b.fps), "fps"));
  metrics.push_back(metricUnit("Jitter", format("%.2f", b.jitterMs), "ms"));
  // Each term is cut to a whole number before the sum: 20 Hz and 20 fps are 33 percent each, which
  // gives 16 + 9 = 25.
  int64_t s = percentOf(b.refreshHz, kRefreshReference) * kRefreshShare / 100 +
              percentOf(b.fps, kFpsReference) * kFpsShare / 100;
  if (b.jitterMs > kJitterPenaltyMs) s -= kJitterPenalty;
  if (b.jitterMs > kJitterFindingMs)
    findings.push_back(finding(
        "warn", "Display frame pacing is uneven",
        format("Frame time jitter was %.1f ms. This can be a browser load, cable or GPU issue.",
               b.jitterMs),
        "Close background GPU work and retest; try a different cable or port."));
  // The lower limit matters: near 0 Hz and 0 fps with 20 ms jitter the sum is -10.
  return StageResult{"done", clamp(s, 0, 100),
                     format("%s · %.0f Hz measured · %.1f fps", modeText(b.width, b.height).c_str(),
                            b.refreshHz, b.fps),
                     std::move(metrics), std::move(findings)};
}

Result<StageResult> stageDisplay(App& app, std::stop_token token,
                                 const DisplayStageOptions& options) {
  DisplayInfo mode = options.displayInfo();
  app.progress("display", 10, "Reading monitor mode and colour depth");
  std::optional<BrowserDisplay> browser;
  // noPage is tested first, so waitFor is not called then and a timing already stored in the app
  // is left unread.
  if (!options.noPage && app.waitFor(token, options.waitLimit, [&] { return app.hasDisplay(); }))
    browser = app.displayValue();
  return displayResult(mode, browser, options.words);
}

}  // namespace tarvo
