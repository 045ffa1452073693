/*
 * Tests the scoring, metrics and texts of audioResult with plain values, then runs stageAudio
 * against an App with an injected device query. The stage tests cover an answer that is already
 * there, one that never comes, a cancelled scan and a scan without a page. They share one device
 * list, so the expected count of 3 recurs throughout.
 */
#include "stages/audio.h"

#include <gtest/gtest.h>

#include "stages/stage_testing.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// The order matters: the first entry is the one expected in the "Output" metric.
const std::vector<std::string> kThreeDevices{
    "Realtek High Definition Audio [OK]", "Speakers (Realtek(R) Audio)", "Headphones (USB Audio)"};

// audioResult reads only the heard text, so the other two fields can stay fixed.
BrowserAudio answer(std::string heard) { return BrowserAudio{std::move(heard), "default", ""}; }

// These titles repeat the literals in stages/audio.cpp, so rewording a finding there must be
// matched here.
const std::string kOneSide = "One audio channel is missing";
const std::string kSilent = "No audio output detected";

TEST(AudioResult, ScoreFromTheAnswerInAnyCase) {
  using Titles = std::vector<std::string>;
  struct Case {
    std::string heard;
    int64_t want;
    Titles findings;
  };
  for (const auto& c : {
           // The first three rows mix letter cases to exercise the folding; the last two fall
           // through to the default score, with no finding.
           Case{"Both", 100, {}},
           Case{"one", 55, {kOneSide}},
           Case{"NONE", 0, {kSilent}},
           Case{"left", 50, {}},
           Case{"", 50, {}},
       }) {
    auto r = audioResult(kThreeDevices, answer(c.heard));
    EXPECT_EQ(r.status, "done") << c.heard;
    EXPECT_EQ(r.score, c.want) << c.heard;
    EXPECT_EQ(titles(*r.findings), c.findings) << c.heard;
    // The answer is shown as the page sent it.
    EXPECT_EQ(r.summary, "Audio: " + c.heard);
    // Relies on "Result" being the first metric in the list.
    EXPECT_EQ((*r.metrics)[0], metric("Result", c.heard));
  }
}

// Whole vectors are compared, so a metric that is extra, missing or out of order fails the test.
TEST(AudioResult, AnswerMetricsAndFindingTexts) {
  auto r = audioResult(kThreeDevices, answer("Both"));
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Result", "Both"),
                            metric("Devices", "3"),
                            metric("Output", "Realtek High Definition Audio [OK]"),
                        }));

  // Without devices there is no first name to show: "Output" must be absent, while "Devices" still
  // reads 0.
  r = audioResult({}, answer("One"));
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{metric("Result", "One"), metric("Devices", "0")}));
  EXPECT_EQ(
      *r.findings,
      (std::vector<Finding>{finding("warn", kOneSide, "Only one side of the stereo test was heard.",
                                    "Check the cable, headphone jack and balance settings.")}));

  r = audioResult({}, answer("none"));
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "warn", kSilent, "The browser could not produce a tone that you could hear.",
                "Check the output device, volume and mute switch, then retest.")}));
}

TEST(AudioResult, NoAnswerIsSkipped) {
  auto r = audioResult(kThreeDevices, std::nullopt);
  EXPECT_EQ(r.status, "skipped");
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.summary, "3 audio endpoint(s) found; no channel response recorded");
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{metric("Devices", "3")}));
  EXPECT_TRUE(r.findings->empty());

  // With no devices either, the summary switches to its other wording.
  r = audioResult({}, std::nullopt);
  EXPECT_EQ(r.status, "skipped");
  EXPECT_EQ(r.summary, "No audio response recorded; stage skipped");
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{metric("Devices", "0")}));
}

// The lambda keeps a reference to the caller's counter, so that counter must outlive the returned
// options and every copy of them.
AudioStageOptions injectedAudio(int& queries) {
  AudioStageOptions o;
  o.audioInfo = [&queries] {
    ++queries;
    return kThreeDevices;
  };
  // Short, because a test that posts no answer and does not cancel waits this long.
  o.waitLimit = 300ms;
  return o;
}

TEST(StageAudio, TakesAnAnswerPostedBeforeTheStage) {
  App app(AppConfig{});
  // Posted before the stage starts, so the wait's condition already holds when the stage reaches
  // it.
  app.setAudio("both", "default", "");
  int queries = 0;
  auto r = stageAudio(app, std::stop_token{}, injectedAudio(queries));
  ASSERT_TRUE(r);
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(r->status, "done");
  EXPECT_EQ(r->score, 100);
  // The posted answer is logged ahead of the prompt, which the stage issues even though an answer
  // is already stored.
  EXPECT_EQ(logMessages(app), (std::vector<std::string>{
                                  "Audio check: both",
                                  "Play the left and right test tones in the browser, then answer",
                              }));
}

TEST(StageAudio, NoAnswerInTimeOrCancelledIsSkipped) {
  std::stop_source cancelled;
  cancelled.request_stop();
  // A default stop_token can never be stopped, so the first round ends by the time limit; the
  // second starts out cancelled. Both must give the same skipped result.
  for (auto token : {std::stop_token{}, cancelled.get_token()}) {
    App app(AppConfig{});
    int queries = 0;
    auto r = stageAudio(app, token, injectedAudio(queries));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "skipped");
    EXPECT_EQ(r->summary, "3 audio endpoint(s) found; no channel response recorded");
  }
}

// Without a page nobody can play the tones or answer: the stage asks nothing and is skipped.
TEST(StageAudio, WithoutAPageNothingIsAskedAndItIsSkipped) {
  App app(AppConfig{});
  // An answer is stored on purpose: with noPage the stage returns before looking at the App, so
  // the result must still be "skipped" and not a score of 100.
  app.setAudio("both", "default", "");
  int queries = 0;
  AudioStageOptions o = injectedAudio(queries);
  o.waitLimit = 1h;  // only noPage keeps the stage from waiting this out
  o.noPage = true;
  auto r = stageAudio(app, std::stop_token{}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(r->status, "skipped");
  EXPECT_EQ(r->summary, "3 audio endpoint(s) found; no channel response recorded");
  EXPECT_FALSE(
      contains(logMessages(app), "Play the left and right test tones in the browser, then answer"));
}

}  // namespace
}  // namespace tarvo
