/*
 * Checks how results posted by a browser page enter the App and how a waiting caller finds them.
 * The setters cut texts, log one line and store the value, unless it names another scan; the has
 * and value calls read it back. waitFor polls such a has call until it is true, the limit passes
 * or a stop is requested. Tests that start a scan also wait for its end, because a start resets
 * the stored results and changes the scan id that posts are compared with.
 */
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/app.h"
#include "testing/time_scale.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BrowserResults, SettersLogWithTheirFormats) {
  App app(AppConfig{});
  BrowserGPU gpu;
  gpu.fps = 59.96;
  gpu.jitterMs = 1.234;
  app.setGPU(gpu);
  app.setDisplay({.width = 1920,
                  .height = 1080,
                  .pixelRatio = 1,
                  .refreshHz = 59.94,
                  .fps = 59.94,
                  .jitterMs = 0.4,
                  .colorDepth = 24,
                  .measured = true,
                  .visibility = "visible"});
  app.setAudio("both", "", "");
  Json log = Json::parse(app.snapshotJSON())["log"];
  ASSERT_EQ(log.size(), 3u);
  // The log rounds while the stored value stays exact: 59.96 prints as 60.0 here but gpuValue
  // still returns 59.96.
  EXPECT_EQ(log[0]["message"], "Browser GPU test: 60.0 fps, 1.23 ms jitter");
  EXPECT_EQ(log[1]["message"], "Display timing: 59.9 fps, 0.40 ms jitter, 59 Hz");
  EXPECT_EQ(log[2]["message"], "Audio check: both");
  for (const auto& e : log) EXPECT_EQ(e["level"], "ok");
  EXPECT_EQ(app.gpuValue()->fps, 59.96);
  EXPECT_EQ(app.displayValue()->colorDepth, 24);
  EXPECT_EQ(app.audioValue()->heard, "both");
}

// A page may post as often and as much as it likes: the log keeps its 400 newest entries and the
// posted texts are kept only to a short length, so neither the State nor the log grows with it.
TEST(BrowserResults, RepeatedLargePostsNeitherGrowTheLogNorKeepLongTexts) {
  App app(AppConfig{});
  const std::string huge(100000, 'x');
  BrowserGPU gpu;
  gpu.renderer = gpu.vendor = gpu.visibility = gpu.confidence = gpu.error = huge;
  // Three posts in each of 150 rounds make 450 log lines, enough to pass the limit of 400.
  for (int i = 0; i < 150; ++i) {
    app.setGPU(gpu);
    app.setDisplay({.refreshHz = 60, .fps = 60, .measured = true, .visibility = huge});
    app.setAudio(huge, huge, huge);
  }
  Json state = Json::parse(app.snapshotJSON());
  EXPECT_EQ(state["log"].size(), 400u);
  EXPECT_EQ(state["log"].back()["message"], "Audio check: " + std::string(200, 'x'));
  // Two uncut texts of 100000 characters would already break this bound, so it shows that the log
  // lines are built from the shortened text.
  EXPECT_LT(app.snapshotJSON().size(), 200000u);
  // The texts are plain ASCII, so the limit of 200 characters is also 200 bytes. The list covers
  // each text field of the three results, since each is cut separately.
  for (const std::string& text :
       {app.gpuValue()->renderer, app.gpuValue()->vendor, app.gpuValue()->visibility,
        app.gpuValue()->confidence, app.gpuValue()->error, app.displayValue()->visibility,
        app.audioValue()->heard, app.audioValue()->device, app.audioValue()->comment})
    EXPECT_EQ(text.size(), 200u);
}

TEST(BrowserResults, ANewScanClearsResultsPostedBefore) {
  AppConfig config;
  config.reportDir = std::filesystem::temp_directory_path() / "tarvo-browser-results-test";
  App app(std::move(config));
  app.setAudio("one", "", "");
  EXPECT_TRUE(app.hasAudio());
  ASSERT_TRUE(app.startWithTests({}));
  // Read directly after the start returns, without waiting: the old result has to be gone by then,
  // or the new scan could take it for its own.
  EXPECT_FALSE(app.hasAudio());
  app.waitForScan(Clock::now() + 10s);
}

TEST(BrowserResults, ResultsNamingAnotherScanAreLoggedAndDropped) {
  AppConfig config;
  config.reportDir = std::filesystem::temp_directory_path() / "tarvo-browser-results-test";
  App app(std::move(config));
  // The fallback makes an absent scanId read as the empty string, so the idle check holds for
  // either form.
  auto scanId = [&] { return Json::parse(app.snapshotJSON()).value("scanId", std::string()); };
  EXPECT_EQ(scanId(), "") << "an idle agent names no scan";

  ASSERT_TRUE(app.startWithTests({}));
  ASSERT_TRUE(app.waitForScan(Clock::now() + 10s));
  const std::string first = scanId();
  EXPECT_EQ(first.size(), 12u);
  ASSERT_TRUE(app.startWithTests({}));
  ASSERT_TRUE(app.waitForScan(Clock::now() + 10s));
  const std::string second = scanId();
  EXPECT_NE(second, first) << "each start makes its own";

  // Both results carry the finished first scan's id while the second is the current one, as when a
  // page from the earlier scan posts late.
  BrowserGPU gpu;
  gpu.fps = 30;
  gpu.scanId = first;
  app.setGPU(gpu);
  BrowserDisplay display;
  display.refreshHz = 60;
  display.scanId = first;
  app.setDisplay(display);
  EXPECT_FALSE(app.hasGPU());
  EXPECT_FALSE(app.hasDisplay());
  Json log = Json::parse(app.snapshotJSON())["log"];
  ASSERT_GE(log.size(), 2u);
  // The GPU post came first, so its warning is next to last. The entry's own time is copied into
  // the expected value, which leaves the comparison to pin the level, the message and the absence
  // of further fields.
  EXPECT_EQ(log[log.size() - 2], (Json{{"at", log[log.size() - 2]["at"]},
                                       {"level", "warn"},
                                       {"message", "Browser GPU test of another scan ignored"}}));
  EXPECT_EQ(log.back()["message"], "Display timing of another scan ignored");

  // The current scan's results, and results that name none, are stored as always.
  gpu.scanId = second;
  app.setGPU(gpu);
  EXPECT_EQ(app.gpuValue(), gpu);
  display.refreshHz = 50;
  display.scanId = "";
  app.setDisplay(display);
  EXPECT_EQ(app.displayValue()->refreshHz, 50);
  gpu.fps = 10;
  // An empty id is accepted and replaces the result that named the current scan: 10 fps takes the
  // place of 30.
  gpu.scanId = "";
  app.setGPU(gpu);
  EXPECT_EQ(app.gpuValue()->fps, 10);
}

TEST(WaitFor, ResultPostedBeforeReturnsAtOnce) {
  App app(AppConfig{});
  app.setAudio("both", "", "");
  std::stop_source never;
  auto t0 = Clock::now();
  EXPECT_TRUE(app.waitFor(never.get_token(), 5s, [&] { return app.hasAudio(); }));
  // waitFor tests the condition before its first sleep. Unscaled, 100 ms is shorter than its 200
  // ms tick, so a first check at the tick would be too late.
  EXPECT_LT(Clock::now() - t0, scaled(100ms));
}

TEST(WaitFor, ResultPostedAfterTheLastTickIsFoundAtTheLimit) {
  App app(AppConfig{});
  std::stop_source never;
  // Limit 1190 ms: the last tick is at 1000 ms and the result lands 150 ms before the limit,
  // after that tick; only the check made when the limit fires can see it.
  auto poster = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(1040ms);
    app.setDisplay({.refreshHz = 60, .fps = 60, .measured = true, .visibility = "visible"});
  });
  // The tick after 1000 ms would be at 1200 ms, past the limit, so the wait sleeps until 1190 ms
  // and returns the outcome of one last check.
  bool got = app.waitFor(never.get_token(), 1190ms, [&] { return app.hasDisplay(); });
  // Joins the poster before the verdict and passes on an exception it may have thrown.
  poster.get();
  EXPECT_TRUE(got);
}

TEST(WaitFor, CancellationReturnsFalsePromptly) {
  App app(AppConfig{});
  std::stop_source cancel;
  auto canceller = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    cancel.request_stop();
  });
  auto t0 = Clock::now();
  // A stop request ends the wait with false and without another look at the condition. The bound
  // of 2 s is far below the 30 s limit, so the limit cannot be what ended it.
  EXPECT_FALSE(app.waitFor(cancel.get_token(), 30s, [&] { return app.hasGPU(); }));
  EXPECT_LT(Clock::now() - t0, scaled(2s));
}

TEST(WaitFor, LimitWithoutResultIsFalse) {
  App app(AppConfig{});
  std::stop_source never;
  // The condition is checked at the start, at 200 ms and at the limit. The false is the same as
  // after a cancellation, so a caller that must tell them apart has to ask its token.
  EXPECT_FALSE(app.waitFor(never.get_token(), 300ms, [&] { return app.hasGPU(); }));
}

}  // namespace
}  // namespace tarvo
