/*
 * Checks the graphics stage from the inside out. gpuResult is called directly with adapters and
 * altered shader loads to compare status, score, metrics, summaries and findings. parseWinsatD3D
 * gets short and very long outputs. stageGPU then runs with an App, where the assessment is a
 * lambda or a fake winsat program, and where the page's result is posted first, missing or
 * ignored. rtx3060, shaderLoad and with build the inputs, and the tests change the fields they are
 * about.
 */
#include "stages/gpu.h"
#include "probes/windows/collectors.h"

#include <gtest/gtest.h>

#include "base/text_format.h"
#include "stages/stage_testing.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Titles = std::vector<std::string>;

// The titles are written out again here, so a title changed in the stage or in the Windows words
// makes these tests fail until both agree.
const std::string kThrottled = "Graphics test ran in a throttled window";
const std::string kLow = "Graphics render throughput is low";
const std::string kNotScorable = "Graphics test was throttled, not a failed GPU";
const std::string kNoResult = "Browser graphics test did not report";
const std::string kGeneric = "Generic display driver in use";
const std::string kSoftware = "Software renderer in use";

// nativeScore is left unset, so this is an adapter whose assessment completed without a score: a
// Native test metric appears and a Direct3D score does not.
GPUInfo rtx3060() {
  return GPUInfo{.name = "NVIDIA GeForce RTX 3060",
                 .vendor = "NVIDIA",
                 .driver = "31.0.15.5222",
                 .memoryMB = 4095,
                 .resolution = "2560x1440",
                 .refreshHz = 143.9,
                 .nativeNote = "winsat d3d completed"};
}

// A full, visible, trusted run of the page's shader load; cases change what they test.
BrowserGPU shaderLoad(double fps, double jitterMs = 1.2) {
  // frameMs follows from fps: 25 fps gives 40 ms. For the 0 fps case the floating-point division
  // gives infinity, which no test compares.
  return BrowserGPU{.fps = fps,
                    .presentFps = 59.9,
                    .frames = 480,
                    .seconds = 8.04,
                    .wallSeconds = 8.31,
                    .frameMs = 1000 / fps,
                    .renderer = "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0)",
                    .vendor = "Google Inc. (NVIDIA)",
                    .jitterMs = jitterMs,
                    .p95Ms = 17.5,
                    .width = 1920,
                    .height = 1080,
                    .shaderIterations = 96,
                    .drawCalls = 4,
                    .visibility = "visible",
                    .confidence = "high",
                    .error = ""};
}

// Takes its load by value and returns the changed copy, so calls can be wrapped around shaderLoad.
// fps and frameMs are not adjusted to the new frames and seconds.
BrowserGPU with(BrowserGPU b, int64_t frames, double seconds, std::string confidence,
                bool throttled = false) {
  b.frames = frames;
  b.seconds = seconds;
  b.confidence = std::move(confidence);
  b.throttled = throttled;
  return b;
}

TEST(GpuResult, ScoresOnlyATrustworthyBrowserLoad) {
  struct Case {
    const char* what;
    std::optional<BrowserGPU> browser;
    std::string status;
    int64_t score;
    Titles findings;
  };
  // Several limits are tested on both sides. Jitter of exactly 8 ms costs nothing and 9 ms costs
  // 10 points; 30 fps gives no finding and 25 does. 5 frames in 0.25 s are scored, while 4 frames
  // or 0.24 s are not. "medium" is scored with a finding, "low" is not scored even with 200
  // frames, and "Low" is not taken for "low". 25 fps is 41.7 percent and rounds to 42.
  for (const auto& c : std::vector<Case>{
           {"72 fps, 3 ms", shaderLoad(72, 3), "done", 100, {}},
           {"45 fps", shaderLoad(45), "done", 75, {}},
           {"45 fps, 9 ms", shaderLoad(45, 9), "done", 65, {}},
           {"45 fps, exactly 8 ms", shaderLoad(45, 8), "done", 75, {}},
           {"3 fps, 20 ms", shaderLoad(3, 20), "done", 0, {kLow}},  // 5 − 10, limited
           {"25 fps", shaderLoad(25), "done", 42, {kLow}},
           {"30 fps", shaderLoad(30), "done", 50, {}},
           {"throttled",
            with(shaderLoad(25), 480, 8.04, "high", true),
            "done",
            42,
            {kThrottled, kLow}},
           {"medium", with(shaderLoad(72), 480, 8.04, "medium"), "done", 100, {kThrottled}},
           {"5 frames in 0.25 s",
            with(shaderLoad(20), 5, 0.25, "medium"),
            "done",
            33,
            {kThrottled, kLow}},
           {"4 frames", with(shaderLoad(20), 4, 0.3, "medium"), "skipped", 0, {kNotScorable}},
           {"0.24 s", with(shaderLoad(20), 5, 0.24, "high"), "skipped", 0, {kNotScorable}},
           {"200 frames, low", with(shaderLoad(77), 200, 2.6, "low"), "skipped", 0, {kNotScorable}},
           {"0 fps", with(shaderLoad(0), 480, 8, "high"), "skipped", 0, {kNotScorable}},
           {"Low is not low", with(shaderLoad(45), 480, 8, "Low"), "done", 75, {}},
           {"no result", std::nullopt, "skipped", 0, {kNoResult}},
       }) {
    auto r = gpuResult(rtx3060(), c.browser, windowsWords().gpu);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.score, c.score) << c.what;
    EXPECT_EQ(titles(*r.findings), c.findings) << c.what;
  }
}

TEST(GpuResult, EveryMetricInOrder) {
  GPUInfo g = rtx3060();
  // Set by hand, because gpuResult does not run or read an assessment; judgeAssessment would
  // produce the same pair from a score of 9.9.
  g.nativeScore = 9.9;
  g.nativeNote = "winsat d3d completed · score 9.90";
  BrowserGPU b = shaderLoad(58.26, 1.234);
  b.frameMs = 17.164;
  b.presentFps = 59.96;
  b.p95Ms = 21.5;
  auto r = gpuResult(g, b, windowsWords().gpu);
  // Comparing the whole list fixes the order as well as labels, texts and units. 143.9 Hz shows as
  // 144, 58.26 fps as 58.3 and 1.234 ms as 1.23.
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Adapter", "NVIDIA GeForce RTX 3060"),
                            metric("Driver", "31.0.15.5222"),
                            metric("VRAM", "4095 MB"),
                            metric("Mode", "2560x1440"),
                            metric("Refresh", "144 Hz"),
                            metricUnit("GPU render", "58.3", "fps"),
                            metricUnit("Present rate", "60.0", "fps"),
                            metric("Frames", "480"),
                            metricUnit("Measured GPU time", "8.04", "s"),
                            metricUnit("Wall time", "8.31", "s"),
                            metricUnit("Frame time", "17.16", "ms"),
                            metricUnit("Frame jitter", "1.23", "ms"),
                            metricUnit("95th percentile", "21.50", "ms"),
                            metric("Draw calls", "4"),
                            metric("Shader iterations", "96"),
                            metric("Canvas", "1920 × 1080"),
                            metric("Renderer",
                                   "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 "
                                   "ps_5_0)"),
                            metric("Visibility", "visible"),
                            metric("Confidence", "high"),
                            metric("Direct3D score", "9.90"),
                            metric("Native test", "winsat d3d completed · score 9.90"),
                        }));
  EXPECT_EQ(r.summary,
            "NVIDIA GeForce RTX 3060 · 58.3 fps GPU render · 17.16 ms/frame · ANGLE (NVIDIA, "
            "NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0)");

  // A result too weak to score still lists the fourteen browser metrics.
  r = gpuResult(rtx3060(), with(shaderLoad(20), 4, 0.3, "medium"), windowsWords().gpu);
  // Five from the adapter, fourteen from the page and the native note; the score row is missing
  // because nativeScore is not above 0. The u suffix keeps the comparison with size() unsigned.
  EXPECT_EQ(r.metrics->size(), 5u + 14u + 1u);

  // Without a result: the adapter, then the assessment's score when it gave one, then its note.
  r = gpuResult(rtx3060(), std::nullopt, windowsWords().gpu);
  EXPECT_EQ(labels(*r.metrics),
            (Titles{"Adapter", "Driver", "VRAM", "Mode", "Refresh", "Native test"}));
  r = gpuResult(g, std::nullopt, windowsWords().gpu);
  EXPECT_EQ(labels(*r.metrics), (Titles{"Adapter", "Driver", "VRAM", "Mode", "Refresh",
                                        "Direct3D score", "Native test"}));
}

TEST(GpuResult, SummariesAndOutcomeFindingTexts) {
  auto r = gpuResult(rtx3060(), std::nullopt, windowsWords().gpu);
  EXPECT_EQ(r.summary, "NVIDIA GeForce RTX 3060 · browser GPU test did not report");
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "warn", kNoResult,
                "The native adapter information was read, but the on-screen WebGL workload did "
                "not return a result. The GPU was not scored.",
                "Keep the agent window open, then run the graphics-only test again.")}));

  // 0.25 s is just enough, so the 4 frames alone rule this run out. 16.04 fps prints as 16.0.
  BrowserGPU tooShort = with(shaderLoad(16.04), 4, 0.25, "medium");
  r = gpuResult(rtx3060(), tooShort, windowsWords().gpu);
  EXPECT_EQ(r.summary,
            "NVIDIA GeForce RTX 3060 · GPU test was throttled or too short (16.0 fps, 4 frames); "
            "not scored");
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "warn", kNotScorable,
                "Only 4 frame(s) were measured in 0.25 s. The old requestAnimationFrame test could "
                "report a healthy card as 0.2 fps when the tab was in the background. This result "
                "is excluded instead of being called a dead GPU.",
                "Keep the test window visible and run the graphics-only test again.")}));

  // Throttled and medium are both set, yet the throttling finding comes once, since one condition
  // joins them. 120 frames in 4.8 s agree with the 25 fps.
  BrowserGPU hidden = with(shaderLoad(25), 120, 4.8, "medium", true);
  hidden.frameMs = 40;
  hidden.visibility = "hidden";
  r = gpuResult(rtx3060(), hidden, windowsWords().gpu);
  EXPECT_EQ(
      *r.findings,
      (std::vector<Finding>{
          finding("info", kThrottled,
                  "The GPU completed 120 frames in 4.80 s of measured GPU time, but browser "
                  "visibility was hidden. Keep the test window visible for the most reliable "
                  "result.",
                  "Run the graphics-only test again with the window visible and no other "
                  "GPU-heavy tabs."),
          finding("warn", kLow,
                  "The browser shader loop measured 25.0 fps (40.00 ms per frame). This is a "
                  "WebGL workload, not a game benchmark, and it is not proof that the card is "
                  "dead. Check the driver, hardware acceleration and power mode.",
                  "Update the graphics driver from the GPU maker, enable hardware acceleration, "
                  "close other GPU-heavy apps and rerun the graphics-only test."),
      }));
}

TEST(GpuResult, AdapterNameAndRendererChecks) {
  struct Case {
    std::string name, driver;
    std::optional<std::string> renderer;  // none: no browser result
    std::string summaryStart;
    Titles findings;
  };
  // The generic driver is recognised by the name or by the driver text, and a software renderer by
  // either of two words, with upper and lower case treated alike. Both checks can fire together. A
  // blank name becomes "Graphics adapter" in the summary. Without a page result the generic driver
  // is still reported, after the missing-result finding.
  for (const auto& c : std::vector<Case>{
           {"Microsoft Basic Display Adapter",
            "10.0.22621.1",
            "ANGLE (Intel)",
            "Microsoft Basic Display Adapter · ",
            {kGeneric}},
           {"Unknown adapter",
            "Microsoft Basic Render Driver",
            "ANGLE (Intel)",
            "Unknown adapter · ",
            {kGeneric}},
           {"  Intel(R) UHD Graphics\t",
            "31.0.101.2115",
            "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), sWiFtShAdEr driver)",
            "Intel(R) UHD Graphics · ",
            {kSoftware}},
           {"Intel(R) UHD Graphics",
            "31.0.101.2115",
            "Some SOFTWARE rasterizer",
            "Intel(R) UHD Graphics · ",
            {kSoftware}},
           {"MICROSOFT BASIC DISPLAY ADAPTER",
            "",
            "Google SwiftShader",
            "MICROSOFT BASIC DISPLAY ADAPTER · ",
            {kGeneric, kSoftware}},
           {"", "", "ANGLE (Intel)", "Graphics adapter · ", {}},
           {" ", "", std::nullopt, "Graphics adapter · ", {kNoResult}},
           {"Microsoft Basic Display Adapter",
            "",
            std::nullopt,
            "Microsoft Basic Display Adapter · ",
            {kNoResult, kGeneric}},
       }) {
    GPUInfo g;
    g.name = c.name;
    g.driver = c.driver;
    std::optional<BrowserGPU> b;
    if (c.renderer) {
      b = shaderLoad(60);  // scores without a finding of its own
      b->renderer = *c.renderer;
    }
    auto r = gpuResult(g, b, windowsWords().gpu);
    EXPECT_EQ(titles(*r.findings), c.findings) << c.name << " / " << c.renderer.value_or("none");
    EXPECT_TRUE(r.summary.starts_with(c.summaryStart)) << r.summary;
    // A name of blanks counts as not reported, but the blanks around a real name stay in the
    // metric though the summary drops them.
    EXPECT_EQ((*r.metrics)[0],
              metric("Adapter", trimSpace(c.name).empty() ? "not reported" : c.name))
        << "shown as read, untrimmed";
  }
}

TEST(ParseWinsatD3D, FirstScoreInAnyCase) {
  struct Case {
    std::string output;
    double want;
  };
  // "Direct3D" does not contain "d3d", so the heading line is passed over. In "Graphics Score 6.1
  // D3D: 5.2" no score follows the mark, so the result is 0. ".5" has no digit before the point
  // and gives 0 as well. In "D3D SCORE 6.25 of 9.9" reading stops at the blank after 6.25.
  for (const auto& c : std::vector<Case>{
           {"> Direct3D Assessment\r\n> D3D Score: 9.9\r\n", 9.9},
           {"d3dscore=7", 7},
           {"D3D SCORE 6.25 of 9.9", 6.25},
           {"d3d score:\n  8.1", 8.1},  // the blanks include line breaks
           {"D3D Score: 5.1\nD3D Score: 9.9", 5.1},
           {"D3DScore: 9.9.1", 9.9},
           {"D3D Score: 7.", 7},
           {"D3D Score: n/a", 0},
           {"D3D Score: .5", 0},
           {"> Direct3D Batch Performance 42.10 F/s", 0},
           {"", 0},
           {"d3d3d score 5", 5},  // the second "d3d" starts the score
           {"D3D Score: 4 D3D Score: 6", 4},
           {"Graphics Score 6.1 D3D: 5.2", 0},
           // Long runs of blanks, as a broken or hostile tool may print.
           {"D3D Score:" + std::string(300000, ' ') + "8.5", 8.5},
           {"d3d" + std::string(300000, ' ') + "x D3D Score 3", 3},
           {std::string(300000, ' '), 0},
           {std::string(100000, 'd') + "3d score 2", 2},
       })
    EXPECT_DOUBLE_EQ(parseWinsatD3D(c.output), c.want) << c.output;
}

// The stage without a browser result, so it does not wait.
GpuStageOptions withAssessment(std::function<ProcessOutput()> assessment) {
  // The limit of 0 suits an App with no page result stored. A test that needs another limit or
  // noPage changes the returned options.
  GpuStageOptions o;
  o.words = windowsWords().gpu;
  o.adapter = rtx3060;
  o.assessment = std::move(assessment);
  o.waitLimit = 0ms;
  return o;
}

// The last two metrics of a result without a browser load: the assessment's part.
std::vector<Metric> assessmentMetrics(const StageResult& r) {
  // Each result starts with five adapter rows, and without a load the native rows follow directly:
  // a score and a note, or the note alone.
  return std::vector<Metric>(r.metrics->begin() + 5, r.metrics->end());
}

TEST(StageGPU, AssessmentOutcomeBecomesTheNativeMetrics) {
  const Metric failed = metric("Native test", "winsat d3d unavailable or timed out");
  struct Case {
    ProcessOutput run;
    std::vector<Metric> want;
  };
  // A run that ends well but prints no score still counts as completed, even with empty output. An
  // error turns the same "D3D Score: 9.9" text into the failed note with no score row.
  for (const auto& c : std::vector<Case>{
           {{"> Running: Direct3D Assessment\n> D3D Score: 9.9", std::nullopt},
            {metric("Direct3D score", "9.90"),
             metric("Native test", "winsat d3d completed · score 9.90")}},
           {{"d3dscore=7", std::nullopt},
            {metric("Direct3D score", "7.00"),
             metric("Native test", "winsat d3d completed · score 7.00")}},
           {{"> Total Run Time 00:00:31.20", std::nullopt},
            {metric("Native test", "winsat d3d completed")}},
           {{"", std::nullopt}, {metric("Native test", "winsat d3d completed")}},
           // A failed run's output is not read, whatever it holds.
           {{"D3D Score: 9.9", Error{"exit status 1"}}, {failed}},
           {{"", Error{"winsat timed out"}}, {failed}},
       }) {
    App app(AppConfig{});
    // The lambda holds c by reference, which is enough because the stage calls it before it
    // returns.
    auto r = stageGPU(app, std::stop_token{}, withAssessment([&] { return c.run; }));
    ASSERT_TRUE(r);
    EXPECT_EQ(assessmentMetrics(*r), c.want) << c.run.output;
    // A good native score does not make the stage count: without a page load it stays skipped.
    EXPECT_EQ(r->status, "skipped");
  }
}

TEST(StageGPU, RunsWinsatD3DThroughTheProgramOnPath) {
  // One fake program serves all cases and gets a new answer for each. runD3DAssessment comes from
  // the Windows collectors, so starting the program, its exit code and the time limit are
  // exercised too.
  FakeWinsat winsat;
  struct Case {
    std::string fixture;
    std::function<ProcessOutput()> run;
    std::string note;
  };
  // The first case ends normally. The two failures share one note: exit code 1 with a score in the
  // output, and a sleep of 30 against a limit of 4 s.
  for (const auto& c : std::vector<Case>{
           {"args: d3d -v\n---\n> D3D Score: 6.5\r\n", [] { return runD3DAssessment(); },
            "winsat d3d completed · score 6.50"},
           {"args: d3d -v\nstderr: Unable to run the assessment\nexit: 1\n---\nD3D Score: 6.5",
            [] { return runD3DAssessment(); }, "winsat d3d unavailable or timed out"},
           // Room for a slow start of the stand-in under wine.
           {"sleep: 30\n---\nD3D Score: 6.5", [] { return runD3DAssessment(4s); },
            "winsat d3d unavailable or timed out"},
       }) {
    // The answer must be in place before stageGPU, which is where the program is started.
    winsat.answer(c.fixture);
    App app(AppConfig{});
    auto r = stageGPU(app, std::stop_token{}, withAssessment(c.run));
    ASSERT_TRUE(r);
    // Without a page load the native note is the last row, so back() finds it with or without a
    // score row.
    EXPECT_EQ(r->metrics->back(), metric("Native test", c.note)) << c.fixture;
  }
}

TEST(StageGPU, TakesAResultPostedBeforeTheStage) {
  App app(AppConfig{});
  // Stored before the stage runs, so hasGPU() is true at the first check.
  app.setGPU(shaderLoad(58.26, 1.234));
  GpuStageOptions o;  // the full 30 s wait: the result must be taken at once
  o.words = windowsWords().gpu;
  o.adapter = rtx3060;
  o.assessment = [] { return ProcessOutput{"D3D Score: 9.9", std::nullopt}; };
  // steady_clock does not jump when the system time is set, so the difference below is the time
  // that really passed.
  auto start = std::chrono::steady_clock::now();
  auto r = stageGPU(app, std::stop_token{}, o);
  // Waiting out the limit would still find the result; only the time shows it was not taken
  // at the first look.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "done");
  // 58.26 of 60 is 97.1 percent, which gives 97; 1.234 ms jitter costs nothing.
  EXPECT_EQ(r->score, 97);
  EXPECT_TRUE(r->summary.starts_with("NVIDIA GeForce RTX 3060 · 58.3 fps GPU render"))
      << r->summary;
  // setGPU logs the first line, before the stage begins. The other three follow the stage's order:
  // adapter, assessment, request for the shader load.
  EXPECT_EQ(logMessages(app), (std::vector<std::string>{
                                  "Browser GPU test: 58.3 fps, 1.23 ms jitter",
                                  "Adapter: NVIDIA GeForce RTX 3060 31.0.15.5222",
                                  "Running the Windows Direct3D assessment",
                                  "Running the full-screen GPU shader load in this browser",
                              }));
  for (const auto& s : app.stagesSnapshot()) {
    // 30 is the last progress the stage sets itself; taking the result does not move it further.
    if (s.key == "gpu") {
      EXPECT_EQ(s.progress, 30);
    }
  }
}

TEST(StageGPU, NoResultWhenTheWaitEndsOrTheScanIsCancelled) {
  std::stop_source cancelled;
  cancelled.request_stop();
  struct Case {
    std::stop_token token;
    std::chrono::milliseconds wait;
  };
  // The cancelled wait is the full 30 s: only the token can end it in time.
  for (const auto& c : {Case{std::stop_token{}, 300ms}, Case{cancelled.get_token(), 30s}}) {
    App app(AppConfig{});
    GpuStageOptions o;
    o.words = windowsWords().gpu;
    o.adapter = [] { return GPUInfo{}; };  // a failed adapter query
    o.assessment = [] { return ProcessOutput{"", Error{"exit status 1"}}; };
    o.waitLimit = c.wait;
    auto start = std::chrono::steady_clock::now();
    auto r = stageGPU(app, c.token, o);
    // In the first round the 300 ms limit ends the wait; in the second the token does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "skipped");
    EXPECT_EQ(r->score, 0);
    EXPECT_EQ(r->summary, "Graphics adapter · browser GPU test did not report");
    // The five adapter rows are kept and read not reported; the failed assessment adds its note
    // but no score.
    EXPECT_EQ(*r->metrics, (std::vector<Metric>{
                               metric("Adapter", "not reported"),
                               metric("Driver", "not reported"),
                               metric("VRAM", "not reported"),
                               metric("Mode", "not reported"),
                               metric("Refresh", "not reported"),
                               metric("Native test", "winsat d3d unavailable or timed out"),
                           }));
    // With name and driver both empty the joined text is empty, and the fixed words take its
    // place.
    EXPECT_EQ(logMessages(app)[0], "Adapter: not reported");
  }
}

// Without a page nobody runs the shader load: the stage neither asks for it nor waits, even for
// a result that a page of an earlier scan left behind.
TEST(StageGPU, WithoutAPageNoLoadIsAskedForOrAwaited) {
  App app(AppConfig{});
  // This load would score 97 if the stage took it, as in the test with a posted result above.
  app.setGPU(shaderLoad(58.26, 1.234));
  GpuStageOptions o = withAssessment([] { return ProcessOutput{"D3D Score: 9.9", std::nullopt}; });
  o.waitLimit = 1h;  // only noPage keeps the stage from waiting this out
  o.noPage = true;
  auto r = stageGPU(app, std::stop_token{}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "skipped");
  EXPECT_EQ(r->score, 0);
  EXPECT_EQ(r->summary, "NVIDIA GeForce RTX 3060 · browser GPU test did not report");
  // The assessment still runs and shows its score; only the page's part is left out.
  EXPECT_EQ(r->metrics->back(), metric("Native test", "winsat d3d completed · score 9.90"));
  // No request for the load in the log shows that the stage returned before that step.
  EXPECT_FALSE(
      contains(logMessages(app), "Running the full-screen GPU shader load in this browser"));
}

}  // namespace
}  // namespace tarvo
