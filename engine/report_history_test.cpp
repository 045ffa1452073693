/*
 * Checks the id filter and the comparison of two reports, all in memory and without a report
 * folder. withStage builds each side with one "gpu" stage to compare and one skipped "audio" stage
 * that must not show up. The tests then look at the changes, verdicts, pairings and the findings
 * that appeared or went.
 */
#include "engine/report_history.h"

#include <gtest/gtest.h>

#include "engine/test_stages.h"

namespace tarvo {
namespace {

TEST(ReportHistory, OnlyTheAgentsOwnIdsNameAReport) {
  struct Case {
    const char* text;
    bool id;
  };
  // The digit texts probe the limit of 20: 19 and 20 digits pass, 21 fail. Texts of 11 and 13
  // characters fail on length, while "Ab3-_9x.zQ0k" has the right 12 and fails only for its dot.
  for (auto [text, id] : {Case{"Ab3-_9xYzQ0k", true}, Case{"1765891234567890123", true},
                          Case{"12345678901234567890", true}, Case{"123456789012345678901", false},
                          Case{"Ab3-_9xYzQ0", false}, Case{"Ab3-_9xYzQ0kk", false},
                          Case{"../x", false}, Case{"..\\x", false}, Case{"Ab3-_9x.zQ0k", false},
                          Case{"Ab3-_9x/zQ0k", false}, Case{"", false}, Case{"%2e%2e%2fx", false}})
    EXPECT_EQ(isSavedReportId(text), id) << text;
}

using testing::ranStage;

Report withStage(std::string status, int64_t score, std::vector<Metric> metrics,
                 std::vector<Finding> findings = {}) {
  Report r;
  r.id = "Ab3-_9xYzQ0k";
  Stage s = ranStage("gpu", "Graphics", std::move(status), score);
  s.metrics = std::move(metrics);
  s.findings = std::move(findings);
  // Skipped on both sides of every comparison, so a stage count of 1 also proves that such stages
  // are left out.
  r.stages = {s, ranStage("audio", "Audio", "skipped", 0)};
  return r;
}

// Each metric is judged by its label's direction; a label without one, a value that is not a
// number, or two different units give a change without a verdict, or none at all.
TEST(ReportHistory, ChangesAreJudgedByTheMetricsDirection) {
  struct Case {
    Metric before, after;
    std::optional<double> change;
    std::string verdict;
  };
  // 20.00 - 16.67 is 3.33, a rise in a metric where lower is better, hence "worse". "Frames" has
  // no direction, so its change of 20 has no verdict.
  const Case cases[] = {
      {metricUnit("GPU render", "50.0", "fps"), metricUnit("GPU render", "58.5", "fps"), 8.5,
       "better"},
      {metricUnit("Frame time", "16.67", "ms"), metricUnit("Frame time", "20.00", "ms"), 3.33,
       "worse"},
      {metricUnit("Frame time", "16.67", "ms"), metricUnit("Frame time", "16.67", "ms"), 0, "same"},
      {metric("Retention", "97%"), metric("Retention", "88%"), -9, "worse"},
      {metric("Frames", "300"), metric("Frames", "320"), 20, ""},
      {metricUnit("Latency", "12", "ms"), metricUnit("Latency", "not reported", "ms"), std::nullopt,
       ""},
      {metricUnit("Latency", "12", "ms"), metricUnit("Latency", "0.01", "s"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Comparison cmp =
        compareReports(withStage("done", 60, {c.before}), withStage("done", 60, {c.after}));
    ASSERT_EQ(cmp.stages.size(), 1u);
    // Both sides score 60, so the stage verdict stays "same" whatever its metric does.
    EXPECT_EQ(cmp.stages[0].verdict, "same");
    ASSERT_EQ(cmp.stages[0].metrics.size(), 1u) << c.before.label;
    const MetricChange& m = cmp.stages[0].metrics[0];
    // The doubles are compared exactly, which works because compareReports rounds the change to
    // six decimals.
    EXPECT_EQ(m.change, c.change) << c.before.label << " " << c.after.value;
    EXPECT_EQ(m.verdict, c.verdict) << c.before.label << " " << c.after.value;
  }
  EXPECT_EQ(metricDirection("Single-core"), Direction::higherIsBetter);
  EXPECT_EQ(metricDirection("Random latency"), Direction::lowerIsBetter);
  EXPECT_EQ(metricDirection("Renderer"), Direction::none);
}

TEST(ReportHistory, StagesMetricsAndFindingsPairedAcrossTwoRuns) {
  Comparison c = compareReports(
      withStage("done", 80, {metric("Adapter", "A"), metric("Adapter", "B"), metric("Gone", "1")},
                {finding("warn", "Hot", "90 °C", ""), finding("warn", "Hot", "91 °C", ""),
                 finding("info", "Old driver", "", "")}),
      withStage("warn", 55, {metric("Adapter", "A2"), metric("New", "2")},
                {finding("warn", "Hot", "95 °C", ""), finding("critical", "Lost device", "", "")}));
  ASSERT_EQ(c.stages.size(), 1u);
  EXPECT_EQ(c.stages[0].verdict, "worse");
  std::vector<std::string> rows;
  for (const auto& m : c.stages[0].metrics)
    rows.push_back(m.label + ":" + m.before + ">" + m.after);
  // The second "Adapter" has no partner and keeps an empty right side. Rows follow the older
  // report, and "New", found only in the newer one, comes last.
  EXPECT_EQ(rows, (std::vector<std::string>{"Adapter:A>A2", "Adapter:B>", "Gone:1>", "New:>2"}));
  // The "Hot" finding at 95 °C is not new: the details are ignored, so it pairs with one of the
  // earlier two.
  ASSERT_EQ(c.appeared.size(), 1u);
  EXPECT_EQ(c.appeared[0].title, "Lost device");
  ASSERT_EQ(c.gone.size(), 2u) << "one of the two Hot findings and the old driver went away";
  EXPECT_EQ(c.gone[0].title, "Hot");
  EXPECT_EQ(c.gone[1].title, "Old driver");

  // A stage that ran in one report only is shown without a verdict.
  Comparison once = compareReports(withStage("skipped", 0, {}), withStage("done", 90, {}));
  ASSERT_EQ(once.stages.size(), 1u);
  EXPECT_EQ(once.stages[0].verdict, "");
}

}  // namespace
}  // namespace tarvo
