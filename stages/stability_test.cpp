/*
 * Checks the stability scoring, metrics, findings and summary against made-up weeks of event
 * counts. week() builds a readable log from its counts, and the tests hand it to stabilityResult
 * directly or, in the last one, through stageStability with a lambda as the query. The test of an
 * unreadable log builds its reading by hand, because week() marks the log as available. Extra
 * counters, partial readings and a named source are not set in these tests.
 */
#include "stages/stability.h"

#include <gtest/gtest.h>

#include "stages/stage_testing.h"

namespace tarvo {
namespace {

// Five counts of one type follow each other, so a swapped pair would still compile: critical,
// Error-level, machine checks, disk errors, crashes. Without available = true the result would be
// "skipped", whatever the counts.
StabilityInfo week(int64_t critical, int64_t warnings, int64_t whea, int64_t disk, int64_t bug,
                   std::vector<std::string> top = {}) {
  StabilityInfo s;
  s.available = true;
  s.criticalEvents = critical;
  s.warnings = warnings;
  s.whea = whea;
  s.diskErrors = disk;
  s.bugChecks = bug;
  s.topIssues = std::move(top);
  return s;
}

// kDisk repeats a literal in stabilityResult; the other two titles come from windowsWords().
const std::string kWhea = "Hardware errors in the system log";
const std::string kDisk = "Disk errors in the system log";
const std::string kBlue = "Blue-screen events found";

// Each row gives a week, its score and its finding titles in the order stabilityResult adds them:
// machine checks, disk errors, crashes. Critical events cost 8 points each but bring no finding of
// their own, so the second row lists only kWhea.
TEST(StabilityResult, PointsPerEvent) {
  using Titles = std::vector<std::string>;
  struct Case {
    StabilityInfo info;
    int64_t want;
    Titles findings;
  };
  for (const auto& c : {
           // Five crashes use up exactly 100 points; six would give −20, which is raised to 0. In
           // the INT64_MAX row the sum is done in double and limited to −1 before the cast back,
           // so it also ends at 0.
           Case{week(0, 0, 0, 0, 0), 100, {}},
           Case{week(2, 0, 1, 0, 0), 69, {kWhea}},  // 100 − 15 − 16
           Case{week(0, 0, 0, 0, 5), 0, {kBlue}},
           Case{week(0, 0, 0, 0, 6), 0, {kBlue}},
           Case{week(0, 40, 0, 0, 0), 100, {}},                   // Error-level events cost nothing
           Case{week(1, 3, 1, 2, 1), 37, {kWhea, kDisk, kBlue}},  // 100 − 15 − 8 − 20 − 20
           Case{week(0, 0, INT64_MAX, 0, 0), 0, {kWhea}},
       }) {
    auto r = stabilityResult(c.info, windowsWords().stability);
    EXPECT_EQ(r.status, "done");
    // The summary is printed on failure to tell which row it was.
    EXPECT_EQ(r.score, c.want) << r.summary;
    EXPECT_EQ(titles(*r.findings), c.findings) << r.summary;
  }
}

TEST(StabilityResult, MetricsFindingsAndSummary) {
  // A quiet week still lists the five fixed metrics with zeros, and no "Event" rows.
  auto r = stabilityResult(week(0, 0, 0, 0, 0), windowsWords().stability);
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Critical events", "0"),
                            metric("Warnings", "0"),
                            metric("WHEA", "0"),
                            metric("Disk errors", "0"),
                            metric("Bugchecks", "0"),
                        }));
  EXPECT_EQ(r.summary, "0 critical event(s), 0 WHEA, 0 disk error(s)");

  // Seven sources are given but only the first five are shown, so "Tcpip: 1" and "DCOM: 1" drop
  // out and the metrics number 5 + 5 = 10.
  r = stabilityResult(week(2, 7, 1, 3, 4,
                           {"disk: 9", "Microsoft-Windows-WHEA-Logger: 4", "Ntfs: 3", "volmgr: 2",
                            "BugCheck: 2", "Tcpip: 1", "DCOM: 1"}),
                      windowsWords().stability);
  EXPECT_EQ(r.summary, "2 critical event(s), 1 WHEA, 3 disk error(s)");
  EXPECT_EQ(labels(*r.metrics),
            (std::vector<std::string>{"Critical events", "Warnings", "WHEA", "Disk errors",
                                      "Bugchecks", "Event", "Event", "Event", "Event", "Event"}));
  EXPECT_EQ((*r.metrics)[1], metric("Warnings", "7"));
  // The fixed metrics take places 0 to 4, so the events fill 5 to 9 in the order given.
  EXPECT_EQ((*r.metrics)[5], metric("Event", "disk: 9"));
  EXPECT_EQ((*r.metrics)[9], metric("Event", "BugCheck: 2"));
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{
                finding("critical", kWhea, "1 WHEA or machine-check event(s) were recorded.",
                        "Update firmware and drivers; if the errors continue, test RAM and the CPU "
                        "cooling."),
                finding("critical", kDisk, "3 storage-related error(s) were recorded.",
                        "Back up now and check the drive with its manufacturer's tool."),
                finding("critical", kBlue, "4 bugcheck event(s) were recorded.",
                        "Review the minidumps and update the failing driver."),
            }));
}

TEST(StabilityResult, UnreadableEventLogSkipsTheStage) {
  struct Case {
    std::vector<std::string> topIssues;
    std::string summary;
  };
  for (const auto& c : {
           Case{{"Event log unavailable: powershell.exe timed out"},
                "Event log unavailable: powershell.exe timed out"},
           Case{{}, "Event log unavailable; stage skipped"},
           // A query that failed part-way keeps what it decoded ahead of its failure message;
           // the card still says why the stage was skipped.
           Case{{"Ntfs: 4", "Event log unavailable: PowerShell JSON: bad"},
                "Event log unavailable: PowerShell JSON: bad"},
       }) {
    // available is left at its default, which must be false for the stage to be skipped.
    StabilityInfo info;
    info.topIssues = c.topIssues;
    info.whea = 3;  // whatever else arrived is not judged
    auto r = stabilityResult(info, windowsWords().stability);
    EXPECT_EQ(r.status, "skipped");
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(*r.metrics, (std::vector<Metric>{metric("Event log", "unavailable")}));
    // The findings are present but empty: the three machine checks set above would have raised one
    // had the log been readable.
    EXPECT_TRUE(r.findings->empty());
  }
}

TEST(StageStability, JudgesTheCollectedWeek) {
  App app(AppConfig{});
  StabilityStageOptions o;
  o.words = windowsWords().stability;
  o.stability = [] { return week(2, 0, 1, 0, 0, {"Microsoft-Windows-WHEA-Logger: 1"}); };
  auto r = stageStability(app, std::stop_token{}, o);
  ASSERT_TRUE(r);
  // 100 − 15 for the machine check − 16 for two critical events.
  EXPECT_EQ(r->score, 69);
  // Events are appended after the fixed metrics, so the only one is last.
  EXPECT_EQ(r->metrics->back(), metric("Event", "Microsoft-Windows-WHEA-Logger: 1"));
  EXPECT_EQ(logMessages(app),
            (std::vector<std::string>{"Reading critical system events from the last seven days"}));
}

}  // namespace
}  // namespace tarvo
