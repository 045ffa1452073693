/*
 * Turns measurements into whole percents and a report's stages into one graded result. scoreReport
 * takes the weighted mean of the stages that count, rounds and limits it, and derives pass, grade
 * and verdict from that whole percent, so 69.5 becomes 70 and passes.
 */
#include "engine/scoring.h"

#include <cmath>

namespace tarvo {

int64_t clamp(int64_t value, int64_t low, int64_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

int64_t percentOf(double value, double reference) {
  if (reference <= 0) return 0;
  double q = std::round(value / reference * 100);  // halves away from zero
  // NaN fails both range comparisons, so it needs its own test. The limits come before the cast
  // because converting an infinite value to int64_t is undefined.
  if (std::isnan(q) || q < 0) return 0;
  if (q > 100) return 100;
  return static_cast<int64_t>(q);
}

Score scoreReport(const std::vector<Stage>& stages) {
  int64_t weights = 0;
  double total = 0;
  for (const auto& s : stages) {
    // An error stage is not left out: it counts with its full weight.
    if (s.weight <= 0 || s.status == "skipped" || s.status == "pending") continue;
    weights += s.weight;
    total += static_cast<double>(s.weight) * static_cast<double>(s.score);
  }
  int64_t percent = 0;
  if (weights >= 1) {
    percent = clamp(static_cast<int64_t>(std::round(total / static_cast<double>(weights))), 0, 100);
  }
  Score score;
  score.percent = percent;
  score.pass = percent >= 70;
  if (percent >= 95) {
    score.grade = "A+";
  } else if (percent >= 90) {
    score.grade = "A";
  } else if (percent >= 80) {
    score.grade = "B";
  } else if (percent >= 70) {
    score.grade = "C";
  } else if (percent >= 60) {
    score.grade = "D";
  } else {
    score.grade = "E";
  }
  if (percent >= 90) {
    score.verdict = "Excellent \u2014 no weak component found";
  } else if (percent >= 80) {
    score.verdict = "Good \u2014 one or two items need attention";
  } else if (percent >= 70) {
    score.verdict = "Pass \u2014 but there are clear upgrade or repair targets";
  } else if (percent >= 60) {
    score.verdict = "Marginal \u2014 investigate the low-scoring components";
  } else {
    score.verdict = "Below the pass mark";
  }
  return score;
}

}  // namespace tarvo
