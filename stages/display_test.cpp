/*
 * Checks the display stage at two levels. The first group calls displayResult directly with a
 * fixed panel and a chosen page timing, and compares scores, finding titles, metrics and summary
 * text. The second runs stageDisplay with an App, where a timing is either posted beforehand or
 * missing, and the mode query is replaced by a lambda that counts its calls. The expected texts
 * are those of the Windows word set.
 */
#include "stages/display.h"

#include <gtest/gtest.h>

#include "stages/stage_testing.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Two monitors are listed although the metrics show one, and the size and depth differ from those
// in timing(), so a value taken from the wrong source changes the expected text.
DisplayInfo laptopPanel() {
  return DisplayInfo{.width = 2560,
                     .height = 1600,
                     .refreshHz = 120,
                     .colorDepth = 32,
                     .monitors = {"Built-in display", "DELL U2720Q"}};
}

// The values that decide the score are parameters. The 1280x800 size is the page's own and appears
// in the measured summary in place of the panel's 2560x1600.
BrowserDisplay timing(double refreshHz, double fps, double jitterMs, bool measured = true) {
  return BrowserDisplay{.width = 1280,
                        .height = 800,
                        .pixelRatio = 2,
                        .refreshHz = refreshHz,
                        .fps = fps,
                        .jitterMs = jitterMs,
                        .colorDepth = 30,
                        .measured = measured,
                        .visibility = "visible"};
}

const std::string kUneven = "Display frame pacing is uneven";
const std::string kDisplayNotMeasured = "Display timing was not measured";

TEST(DisplayResult, ScoreAndFindingFromTheBrowserTiming) {
  using Titles = std::vector<std::string>;
  struct Case {
    const char* what;
    BrowserDisplay browser;
    int64_t want;
    Titles findings;
  };
  // The exact 4 and 8 ms cases pin both limits as strict: 4 costs nothing, and 8 costs 10 points
  // but gives no finding. The cap shows at 144 Hz, where each term stays at its full share, 50 +
  // 30. The last two cases get the neutral 50, each by a different half of the usability check.
  for (const auto& c : {
           Case{"60 Hz, 60 fps, 2 ms", timing(60, 60, 2), 80, {}},
           Case{"5 ms jitter", timing(60, 60, 5), 70, {}},
           Case{"9 ms jitter", timing(60, 60, 9), 70, {kUneven}},
           Case{"jitter exactly 4", timing(60, 60, 4), 80, {}},
           Case{"jitter exactly 8", timing(60, 60, 8), 70, {}},
           Case{"144 Hz capped", timing(144, 144, 0), 80, {}},
           Case{"30 Hz", timing(30, 30, 0), 40, {}},  // 25 + 15
           Case{"59.94 Hz rounds up", timing(59.94, 59.94, 0.4), 80, {}},
           Case{"each term truncated", timing(20, 20, 30), 15, {kUneven}},  // 16 + 9 − 10
           Case{"never below 0", timing(0.2, 0, 20), 0, {kUneven}},
           Case{"measured, refresh 0", timing(0, 60, 1), 50, {kDisplayNotMeasured}},
           Case{"not measured", timing(60, 60, 1, false), 50, {kDisplayNotMeasured}},
       }) {
    auto r = displayResult(laptopPanel(), c.browser, windowsWords().display);
    EXPECT_EQ(r.status, "done") << c.what;
    EXPECT_EQ(r.score, c.want) << c.what;
    // Only titles are compared here; the full texts of both findings are checked in later tests.
    EXPECT_EQ(titles(*r.findings), c.findings) << c.what;
  }
}

TEST(DisplayResult, WithoutBrowserResultTheWindowsModeAlone) {
  auto r = displayResult(laptopPanel(), std::nullopt, windowsWords().display);
  EXPECT_EQ(r.score, 50);
  EXPECT_EQ(r.summary, "2560x1600 · 120 Hz · 32-bit");
  EXPECT_TRUE(r.findings->empty());
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Mode", "2560x1600"),
                            metric("Refresh", "120 Hz"),
                            metric("Colour depth", "32-bit"),
                            metric("Monitor", "Built-in display"),
                        }));

  // A failed mode query gave nothing; its default colour depth is no reading either.
  r = displayResult(DisplayInfo{}, std::nullopt, windowsWords().display);
  EXPECT_EQ(r.score, 50);
  EXPECT_EQ(r.summary, "Display mode not reported");
  EXPECT_EQ(*r.metrics,
            (std::vector<Metric>{metric("Mode", "not reported"), metric("Refresh", "not reported"),
                                 metric("Colour depth", "not reported")}));
}

TEST(DisplayResult, MeasuredMetricsSummaryAndFinding) {
  // With the list emptied the Monitor row is left out, not shown as not reported.
  DisplayInfo noMonitors = laptopPanel();
  noMonitors.monitors.clear();
  // The odd decimals show the rounding: 59.94 Hz reads as 60, 58.76 fps as 58.8, and 12.34 ms
  // keeps two decimals in the metric but one in the finding.
  auto r = displayResult(noMonitors, timing(59.94, 58.76, 12.34), windowsWords().display);
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Mode", "2560x1600"),
                            metric("Refresh", "120 Hz"),
                            metric("Colour depth", "32-bit"),
                            metric("Measured mode", "1280x800"),
                            metric("Device pixel ratio", "2.00"),
                            metric("Refresh measured", "Yes"),
                            metric("Visibility", "visible"),
                            metricUnit("Frame rate", "58.8", "fps"),
                            metricUnit("Jitter", "12.34", "ms"),
                        }));
  EXPECT_EQ(r.summary, "1280x800 · 60 Hz measured · 58.8 fps");
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "warn", kUneven,
                "Frame time jitter was 12.3 ms. This can be a browser load, cable or GPU issue.",
                "Close background GPU work and retest; try a different cable or port.")}));
}

TEST(DisplayResult, UnusableTimingKeepsTheWindowsModeInTheSummary) {
  // The page says it measured, yet a refresh rate of 0 makes the timing unusable.
  BrowserDisplay b = timing(0, 60, 1);
  b.visibility = "hidden";
  auto r = displayResult(laptopPanel(), b, windowsWords().display);
  EXPECT_EQ(r.summary, "2560x1600 · 120 Hz reported · browser timing not measured");
  // Frame rate and Jitter are missing, because displayResult returns before it adds them.
  EXPECT_EQ(labels(*r.metrics),
            (std::vector<std::string>{"Mode", "Refresh", "Colour depth", "Monitor", "Measured mode",
                                      "Device pixel ratio", "Refresh measured", "Visibility"}));
  // Rows count from 0: four from the mode, then size and pixel ratio, so 6 is the page's own flag.
  // It reads Yes although the timing was not used.
  EXPECT_EQ((*r.metrics)[6], metric("Refresh measured", "Yes"));
  EXPECT_EQ((*r.metrics)[7], metric("Visibility", "hidden"));
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "info", kDisplayNotMeasured,
                "The browser did not produce enough animation frames to measure refresh pacing. "
                "The display mode was still read from Windows, so this is not a display failure.",
                "Run the display-only test again with the window visible and no other full-screen "
                "app.")}));

  // The opposite case: a good rate with the measured flag off.
  r = displayResult(laptopPanel(), timing(60, 60, 1, false), windowsWords().display);
  EXPECT_EQ((*r.metrics)[6], metric("Refresh measured", "No"));
}

// The lambda keeps a reference to the caller's counter, so the counter must outlive the options
// and each stage run that uses them.
DisplayStageOptions injectedDisplay(int& queries) {
  DisplayStageOptions o;
  o.words = windowsWords().display;
  o.displayInfo = [&queries] {
    ++queries;
    return laptopPanel();
  };
  o.waitLimit = 300ms;
  return o;
}

TEST(StageDisplay, TakesAResultPostedBeforeTheStage) {
  App app(AppConfig{});
  // Posted first, so the wait condition holds already when the stage looks.
  app.setDisplay({.width = 1280,
                  .height = 800,
                  .pixelRatio = 2,
                  .refreshHz = 60,
                  .fps = 60,
                  .jitterMs = 2,
                  .colorDepth = 30,
                  .measured = true,
                  .visibility = "visible"});
  int queries = 0;
  auto r = stageDisplay(app, std::stop_token{}, injectedDisplay(queries));
  ASSERT_TRUE(r);
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(r->score, 80);
  EXPECT_EQ(r->summary, "1280x800 · 60 Hz measured · 60.0 fps");
  // The timing line comes from setDisplay and so precedes the stage's own.
  EXPECT_EQ(logMessages(app), (std::vector<std::string>{
                                  "Display timing: 60.0 fps, 2.00 ms jitter, 60 Hz",
                                  "Reading monitor mode and colour depth",
                              }));
}

TEST(StageDisplay, NoResultInTimeOrCancelledGivesTheNeutralScore) {
  std::stop_source cancelled;
  // The stop is requested before the stage starts, so the second round meets a token that is
  // already cancelled.
  cancelled.request_stop();
  for (auto token : {std::stop_token{}, cancelled.get_token()}) {
    App app(AppConfig{});
    int queries = 0;
    auto r = stageDisplay(app, token, injectedDisplay(queries));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "done");
    EXPECT_EQ(r->score, 50);
    EXPECT_EQ(r->summary, "2560x1600 · 120 Hz · 32-bit");
  }
}

// Without a page nobody times frames: the stage gives the neutral score from the mode at once.
TEST(StageDisplay, WithoutAPageTheModeAloneAndNoWait) {
  App app(AppConfig{});
  // This timing would be scored if the stage took it; the neutral 50 below shows that it did not.
  app.setDisplay({.width = 1280,
                  .height = 800,
                  .refreshHz = 60,
                  .fps = 60,
                  .measured = true,
                  .visibility = "visible"});
  int queries = 0;
  DisplayStageOptions o = injectedDisplay(queries);
  o.waitLimit = 1h;  // only noPage keeps the stage from waiting this out
  o.noPage = true;
  auto r = stageDisplay(app, std::stop_token{}, o);
  ASSERT_TRUE(r);
  // The mode query still runs, once, without a page.
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(r->status, "done");
  EXPECT_EQ(r->score, 50);
  EXPECT_EQ(r->summary, "2560x1600 · 120 Hz · 32-bit");
}

}  // namespace
}  // namespace tarvo
