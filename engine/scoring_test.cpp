/*
 * Checks the rounding and limits of percentOf and clamp, and how scoreReport weighs stages and
 * picks grades. The report tests start from the real catalogue through withScores, so their
 * expected numbers depend on its weights and on the order of its stages.
 */
#include "engine/scoring.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/catalogue.h"

namespace tarvo {
namespace {

// Marks every stage skipped except those named, which become done with the given score. A key that
// is not in the catalogue changes nothing.
std::vector<Stage> withScores(const std::vector<std::pair<const char*, int64_t>>& done) {
  auto stages = stageDefs();
  for (auto& s : stages) {
    s.status = "skipped";
    for (auto [key, score] : done)
      if (s.key == key) s.status = "done", s.score = score;
  }
  return stages;
}

TEST(PercentOf, RoundsHalfAwayAndLimitsToRange) {
  struct Case {
    double value, reference;
    int64_t want;
  };
  double inf = std::numeric_limits<double>::infinity();
  // 59.94 of 60 is 99.9 percent and rounds up to 100, while 120 of 60 is cut to 100. Infinity
  // counts as full, NaN as nothing.
  for (auto [v, r, want] : {Case{30, 60, 50}, Case{59.94, 60, 100}, Case{120, 60, 100},
                            Case{5, 0, 0}, Case{5, -1, 0}, Case{-3, 60, 0}, Case{0.5, 100, 1},
                            Case{0.49, 100, 0}, Case{inf, 1, 100}, Case{std::nan(""), 1, 0}}) {
    EXPECT_EQ(percentOf(v, r), want) << v << "/" << r;
  }
}

TEST(Clamp, LimitsToClosedRange) {
  EXPECT_EQ(clamp(130, 0, 100), 100);
  EXPECT_EQ(clamp(-3, 0, 100), 0);
  EXPECT_EQ(clamp(42, 0, 100), 42);
}

TEST(ScoreReport, GradeTableBoundaries) {
  struct Case {
    int64_t percent;
    const char* grade;
    bool pass;
  };
  for (auto [p, grade, pass] :
       {Case{100, "A+", true}, Case{95, "A+", true}, Case{94, "A", true}, Case{90, "A", true},
        Case{89, "B", true}, Case{80, "B", true}, Case{79, "C", true}, Case{70, "C", true},
        Case{69, "D", false}, Case{60, "D", false}, Case{59, "E", false}, Case{0, "E", false}}) {
    // With a single counted stage the weighted mean is its own score, so p reaches the grade table
    // unchanged.
    Score s = scoreReport(withScores({{"cpu", p}}));
    EXPECT_EQ(s.percent, p);
    EXPECT_EQ(s.grade, grade) << p;
    EXPECT_EQ(s.pass, pass) << p;
  }
  EXPECT_EQ(scoreReport(withScores({{"cpu", 80}})).verdict,
            "Good \u2014 one or two items need attention");
  EXPECT_EQ(scoreReport(withScores({{"cpu", 95}})).verdict,
            "Excellent \u2014 no weak component found");
}

TEST(ScoreReport, WeightedMeanOfCountedStages) {
  // 4 x 69 + 4 x 70 = 69.5, rounded up.
  Score half = scoreReport(withScores({{"security", 69}, {"stability", 70}}));
  EXPECT_EQ(half.percent, 70);
  EXPECT_EQ(half.grade, "C");

  // A failed stage of weight 20 among perfect stages pulls a full scan to 80.
  auto stages = stageDefs();
  for (auto& s : stages) s.status = "done", s.score = 100;
  // The error status still counts: (80 x 100 + 20 x 0) / 100 gives 80.
  stages[3].status = "error", stages[3].score = 0;
  EXPECT_EQ(scoreReport(stages).percent, 80);

  // Nothing counted: a targeted scan whose only stage was skipped.
  Score none = scoreReport(withScores({}));
  EXPECT_EQ(none.percent, 0);
  EXPECT_EQ(none.grade, "E");
  EXPECT_EQ(none.verdict, "Below the pass mark");
  EXPECT_FALSE(none.pass);

  // Pending stages and weight 0 do not count.
  auto partial = withScores({{"cpu", 50}});
  partial[2].status = "pending";
  // The perfect score would lift the result above 50 if weight 0 were counted.
  partial[0].status = "done", partial[0].score = 100, partial[0].weight = 0;
  EXPECT_EQ(scoreReport(partial).percent, 50);
}

}  // namespace
}  // namespace tarvo
