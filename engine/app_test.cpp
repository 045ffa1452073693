/*
 * Drives an App with a default config through its stage, log, sample and subscription calls and
 * reads the effects back. They are seen either as typed copies from stagesSnapshot and
 * samplesSnapshot, or as the JSON of snapshotJSON, the same state that subscribers receive as
 * shared text. No test here starts a scan, so the exact log sizes, percentages and queue lengths
 * follow from the test's own calls alone.
 */
#include "engine/app.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace tarvo {
namespace {

// The result refers into `keep`, so the caller owns the storage and a second call with the same
// vector replaces what an earlier reference pointed at. A missing key throws, which fails the test
// at once.
const Stage& stageOf(App& app, const std::string& key, std::vector<Stage>& keep) {
  keep = app.stagesSnapshot();
  for (const auto& s : keep)
    if (s.key == key) return s;
  throw std::runtime_error("no stage " + key);
}

Json stateJson(App& app) { return Json::parse(app.snapshotJSON()); }

TEST(StateHub, ProgressIsClampedBelowCompletionAndEmptyTextLogsNothing) {
  App app(AppConfig{});
  std::vector<Stage> keep;
  app.progress("cpu", 150, "half way");
  // 150 is cut to 99, which leaves 100 to finishStage and skipStage. The stage counts as running
  // although beginStage was not called.
  EXPECT_EQ(stageOf(app, "cpu", keep).progress, 99);
  EXPECT_EQ(stageOf(app, "cpu", keep).status, "running");
  app.progress("cpu", -5, "");
  EXPECT_EQ(stageOf(app, "cpu", keep).progress, 0);
  Json s = stateJson(app);
  // The empty text still replaces the current message; it is just not logged, so the log keeps its
  // single entry.
  EXPECT_EQ(s["current"], "");
  EXPECT_EQ(s["stage"], "cpu");
  ASSERT_EQ(s["log"].size(), 1u);
  EXPECT_EQ(s["log"][0]["message"], "half way");
  EXPECT_EQ(s["log"][0]["level"], "run");
}

TEST(StateHub, FinishStageClampsScoreAndCompletes) {
  App app(AppConfig{});
  std::vector<Stage> keep;
  app.beginStage("memory", "Starting memory");
  app.finishStage("memory", {.status = "done",
                             .score = 130,
                             .summary = "fast",
                             .metrics = std::vector<Metric>{metric("a", "b")}});
  const Stage& m = stageOf(app, "memory", keep);
  EXPECT_EQ(m.score, 100);
  EXPECT_EQ(m.progress, 100);
  EXPECT_EQ(m.metrics.size(), 1u);

  // An absent list keeps the old one.
  app.finishStage("memory", {.status = "warn", .score = -3, .summary = "slow"});
  // This call refills `keep`, so `m` must not be read from here on.
  const Stage& again = stageOf(app, "memory", keep);
  EXPECT_EQ(again.score, 0);
  EXPECT_EQ(again.metrics.size(), 1u);
  EXPECT_EQ(again.status, "warn");
}

TEST(StateHub, DurationCountsFromTheWholeSecondOfTheStartStamp) {
  App app(AppConfig{});
  std::vector<Stage> keep;
  app.beginStage("cpu", "Starting cpu");
  app.finishStage("cpu", {.status = "done", .score = 50});
  const Stage& s = stageOf(app, "cpu", keep);
  auto started = parseRfc3339(s.startedAt);
  auto finished = parseRfc3339(s.finishedAt);
  ASSERT_TRUE(started && finished);
  // Both stamps hold whole seconds while durationMs also has the milliseconds of the finish.
  // Started at 10.9 s and finished at 12.3 s, the stamps are 10 and 12, the floor is 2000 and the
  // duration 2300, less than one second above the floor.
  auto floor = std::chrono::duration_cast<std::chrono::milliseconds>(*finished - *started).count();
  EXPECT_GE(s.durationMs, floor);
  EXPECT_LT(s.durationMs, floor + 1000);
}

TEST(StateHub, SkipStageKeepsScoreAndStartAndAddsNoLog) {
  App app(AppConfig{});
  std::vector<Stage> keep;
  app.skipStage("audio", "Not selected for this run.");
  const Stage& s = stageOf(app, "audio", keep);
  EXPECT_EQ(s.status, "skipped");
  EXPECT_EQ(s.progress, 100);
  // Skipping stamps an end without a start, so there is no span to measure and the duration stays
  // 0.
  EXPECT_TRUE(s.startedAt.empty());
  EXPECT_FALSE(s.finishedAt.empty());
  EXPECT_EQ(s.durationMs, 0);
  EXPECT_TRUE(stateJson(app)["log"].is_null());
  // A skipped stage counts as complete: audio has weight 3 of 100, so the whole scan stands at 3
  // percent.
  EXPECT_EQ(stateJson(app)["percent"], 3);
}

TEST(StateHub, UnknownKeyChangesNoStageButStillBroadcasts) {
  App app(AppConfig{});
  auto q = app.subscribe();
  std::string before = app.snapshotJSON();
  app.beginStage("nope", "x");
  app.finishStage("nope", {.status = "done", .score = 1});
  app.skipStage("nope", "");
  // One snapshot is queued per call, even though the text is the same as before; "x" is not logged
  // either.
  EXPECT_EQ(q->size(), 3u);
  EXPECT_EQ(app.snapshotJSON(), before);
}

TEST(StateHub, LogTrimsToNewest400) {
  App app(AppConfig{});
  for (int i = 0; i < 401; ++i) app.log("run", "line " + std::to_string(i));
  Json s = stateJson(app);
  ASSERT_EQ(s["log"].size(), 400u);
  EXPECT_EQ(s["log"][0]["message"], "line 1");

  // A stage start does not trim and may push past 400 ...
  app.beginStage("cpu", "begin");
  EXPECT_EQ(stateJson(app)["log"].size(), 401u);
  // ... until the next trimming append; a progress call without text does not trim.
  app.progress("cpu", 10, "");
  EXPECT_EQ(stateJson(app)["log"].size(), 401u);
  app.progress("cpu", 20, "step");
  s = stateJson(app);
  ASSERT_EQ(s["log"].size(), 400u);
  EXPECT_EQ(s["log"][399]["message"], "step");
  EXPECT_EQ(s["log"][0]["message"], "line 3");
  // A browser result trims as well: a page posting again and again cannot grow the log.
  app.setAudio("both", "", "");
  s = stateJson(app);
  ASSERT_EQ(s["log"].size(), 400u);
  EXPECT_EQ(s["log"][399]["message"], "Audio check: both");
}

TEST(StateHub, SamplesKeepNewest240) {
  App app(AppConfig{});
  for (int i = 0; i < 241; ++i)
    app.addSample({.t = double(i), .cpu = 1, .temp = 2, .disk = 3, .net = 4, .label = "cpu"});
  auto samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 240u);
  // The samples have t from 0 to 240, and the one with t = 0 is dropped.
  EXPECT_EQ(samples.front().t, 1);
  EXPECT_EQ(samples.back().label, "cpu");
}

TEST(StateHub, OverallPercentFollowsWeightedProgress) {
  App app(AppConfig{});
  EXPECT_EQ(stateJson(app)["percent"], 0);
  app.beginStage("inventory", "Starting inventory");
  app.finishStage("inventory", {.status = "done", .score = 90});
  // The inventory has weight 5, and a finished stage adds its full weight whatever its score.
  EXPECT_EQ(stateJson(app)["percent"], 5);
  app.progress("cpu", 50, "");  // 5 + 18 * 0.5 = 14
  EXPECT_EQ(stateJson(app)["percent"], 14);
}

TEST(StateHub, SlowSubscriberKeepsTheEightNewestSharedSnapshots) {
  App app(AppConfig{});
  auto slow = app.subscribe();
  auto other = app.subscribe();
  int wakes = 0;
  slow->setWaker([&] { ++wakes; });
  for (int i = 0; i < 20; ++i) app.log("run", "entry " + std::to_string(i));
  // The waker runs for each broadcast, also when the full queue has to drop its oldest snapshot to
  // make room.
  EXPECT_EQ(wakes, 20);
  ASSERT_EQ(slow->size(), SubscriberQueue::kCapacity);
  auto first = slow->take();
  auto otherFirst = other->take();
  ASSERT_TRUE(first && otherFirst);
  EXPECT_EQ(first->get(), otherFirst->get()) << "one copy of the bytes for every queue";
  // With 20 broadcasts and room for eight, the snapshots made after entries 12 to 19 remain. The
  // oldest of them therefore contains entry 12 but not yet entry 13.
  EXPECT_NE((*first)->find("entry 12"), std::string::npos);
  EXPECT_EQ((*first)->find("entry 13"), std::string::npos);

  // A reader that skips ahead gets the newest and leaves nothing older behind.
  auto newest = slow->takeNewest();
  ASSERT_TRUE(newest);
  EXPECT_NE((*newest)->find("entry 19"), std::string::npos);
  EXPECT_EQ(slow->size(), 0u);
  EXPECT_FALSE(slow->takeNewest());
  // Seven leaves one place free on purpose. In a full queue a further push would replace the
  // oldest and keep the size at eight, so an unwanted delivery would not show.
  for (int i = 0; i < 7; ++i) app.log("run", "refill " + std::to_string(i));

  // Taken before the handle is dropped, so that the queue's size can still be read afterwards.
  const auto queue = slow.queue();
  slow = StateSubscription();  // dropping the handle unsubscribes
  EXPECT_EQ(app.subscriberCount(), 1u);
  app.log("run", "after");
  EXPECT_EQ(queue->size(), 7u) << "an unsubscribed queue receives nothing more";
}

TEST(StateHub, NonFiniteSampleValuesAreStoredAsZero) {
  App app(AppConfig{});
  auto q = app.subscribe();
  const double inf = std::numeric_limits<double>::infinity();
  app.addSample({.t = 1, .cpu = std::nan(""), .temp = inf, .label = "cpu"});
  // JSON has no form for NaN or infinity, so such values must be replaced before a snapshot is
  // written. Each field is treated on its own: the finite 12.5 and 40 survive next to the zeroed
  // ones.
  app.addSample({.t = -inf,
                 .cpu = 12.5,
                 .temp = 40,
                 .disk = std::nan(""),
                 .net = -inf,
                 .gpu = inf,
                 .label = "network"});

  auto samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].cpu, 0);
  EXPECT_EQ(samples[0].temp, 0);
  EXPECT_EQ(samples[1].t, 0);
  EXPECT_EQ(samples[1].cpu, 12.5);
  EXPECT_EQ(samples[1].temp, 40);
  EXPECT_EQ(samples[1].disk, 0);
  EXPECT_EQ(samples[1].net, 0);
  EXPECT_EQ(samples[1].gpu, 0);

  ASSERT_EQ(q->size(), 2u) << "every sample reaches the subscriber";
  // The first snapshot holds one sample and is discarded; the second holds both and must equal the
  // state read directly.
  q->take();
  Json s = Json::parse(**q->take());
  EXPECT_EQ(s["samples"][1]["cpu"], 12.5);
  EXPECT_EQ(s["samples"][0]["cpu"], 0);
  EXPECT_EQ(stateJson(app), s);
}

TEST(Now, IsUtcWithWholeSeconds) {
  std::string t = now();
  // YYYY-MM-DDTHH:MM:SSZ has 20 characters, which leaves no room for a fraction or a numeric
  // offset.
  ASSERT_EQ(t.size(), 20u) << t;
  EXPECT_EQ(t.back(), 'Z');
  EXPECT_TRUE(parseRfc3339(t).has_value());
}

}  // namespace
}  // namespace tarvo
