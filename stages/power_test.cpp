/*
 * Checks the power stage's scoring and wording with hand-made readings, so no real battery or
 * sensor is needed. desktop() and laptop() build the power reading, powerResult turns it into
 * score, findings, metrics and summary, and the last test runs stagePower to show that it combines
 * the injected queries with the processor figures stored in the App.
 */
#include "stages/power.h"

#include <gtest/gtest.h>

#include "stages/stage_testing.h"

namespace tarvo {
namespace {

PowerInfo desktop() {
  PowerInfo p;
  p.acOnline = true;
  return p;
}

// An empty optional, meaning a reading that was not available; the tables set it against 0, which
// is a measured value.
constexpr std::optional<double> kAbsent;

// Health is handed in separately and not worked out from the two capacities, so a row can set them
// apart: 35 of 50 Wh is 70 %, yet one case pairs it with a health of 69.92.
PowerInfo laptop(double charge, std::optional<double> designWh, std::optional<double> fullWh,
                 std::optional<double> health) {
  PowerInfo p;
  p.batteryPresent = true;
  p.acOnline = true;
  p.chargePercent = charge;
  p.designWh = designWh;
  p.fullWh = fullWh;
  p.healthPercent = health;
  return p;
}

const std::string kHot = "Thermal headroom is low";
const std::string kWorn = "Battery capacity has dropped";

TEST(PowerResult, ScoreFromBatteryPeakTemperatureAndRetention) {
  using Titles = std::vector<std::string>;
  struct Case {
    const char* what;
    PowerInfo power;
    double retention, maxTemp;
    int64_t want;
    Titles findings;
  };
  // The steps run in the order health, peak temperature, retention, and each cuts to a whole
  // number. "worn and hot": 40 of 90 gives 44, (44 + 40) / 2 = 42, then (53 + 2 × 42) / 3 = 45. At
  // 69.92 the score is the same 78 as at 70, but the finding appears, since its limit is compared
  // with the unrounded health.
  for (const auto& c : {
           Case{"desktop, processor stage not run", desktop(), 0, 0, 70, {}},
           Case{"85 °C, retention 0.90", desktop(), 0.90, 85, 78, {}},  // (95 + 2 × 70) / 3
           Case{"79.9 °C", desktop(), 0, 79.9, 85, {}},                 // (70 + 100) / 2
           Case{"exactly 80 °C", desktop(), 0, 80, 70, {}},
           Case{"exactly 90 °C", desktop(), 0, 90, 55, {kHot}},        // (70 + 40) / 2
           Case{"retention 0.97 capped", desktop(), 0.97, 0, 80, {}},  // (100 + 140) / 3
           Case{"health 65", laptop(80, 50, 32.5, 65), 0, 0, 72, {kWorn}},
           Case{"health 70", laptop(80, 50, 35, 70), 0, 0, 78, {}},
           Case{"health 95 capped", laptop(80, 50, 47.5, 95), 0, 0, 100, {}},
           Case{"health unknown", laptop(80, kAbsent, kAbsent, kAbsent), 0, 0, 70, {}},
           Case{"full charge unknown", laptop(80, 50, kAbsent, kAbsent), 0, 0, 70, {}},
           // A battery that takes no charge any more is measured, not unknown.
           Case{"dead battery", laptop(80, 50, 0, 0), 0, 0, 0, {kWorn}},
           Case{"dead, cool, steady", laptop(80, 50, 0, 0), 0.95, 70, 66, {kWorn}},  // 50, 66
           Case{"health 69.92", laptop(80, 50, 35, 69.92), 0, 0, 78, {kWorn}},
           Case{"worn and hot", laptop(50, 50, 20, 40), 0.5, 95, 45, {kWorn, kHot}},  // 44, 42, 45
       }) {
    // The current temperature stays 0 throughout: the score uses the peak under load, and the
    // current reading only feeds the metric and the summary.
    auto r = powerResult(c.power, 0, c.retention, c.maxTemp);
    EXPECT_EQ(r.score, c.want) << c.what;
    EXPECT_EQ(titles(*r.findings), c.findings) << c.what;
    EXPECT_EQ(r.status, "done") << c.what;
  }
}

TEST(PowerResult, FindingTexts) {
  // Both findings at once fix their order, battery before heat, and the rounding of 91.4 to 91 in
  // the text.
  auto r = powerResult(laptop(80, 50, 32.5, 65), 0, 0, 91.4);
  EXPECT_EQ(*r.findings, (std::vector<Finding>{
                             finding("warn", kWorn, "Full charge is 65% of design capacity.",
                                     "Replace the battery if runtime is no longer enough."),
                             finding("warn", kHot, "A sensor reached 91°C under load.",
                                     "Clean the cooler and improve airflow."),
                         }));
}

TEST(PowerResult, MetricsAndSummary) {
  auto r = powerResult(desktop(), 0, 0, 0);
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Battery", "No"),
                            metric("AC", "Yes"),
                            metric("Charge", "not reported"),
                            metric("Temperature", "not reported"),
                            metric("CPU retention", "not reported"),
                        }));
  EXPECT_EQ(r.summary, "No battery (desktop)");

  r = powerResult(desktop(), 52.36, 0.934, 0);
  // The metric keeps one decimal and the summary none, so 52.36 reads 52.4 here and 52 below.
  // Retention has its percent sign inside the value instead of a separate unit.
  EXPECT_EQ((*r.metrics)[3], metricUnit("Temperature", "52.4", "°C"));
  EXPECT_EQ((*r.metrics)[4], metric("CPU retention", "93%"));
  EXPECT_EQ(r.summary, "Desktop power · 52°C · retention 93%");

  r = powerResult(laptop(61.6, 57.02, 49.9, 87.6), 38.4, 0, 0);
  EXPECT_EQ(labels(*r.metrics),
            (std::vector<std::string>{"Battery", "AC", "Charge", "Temperature", "CPU retention",
                                      "Design capacity", "Full charge", "Battery health"}));
  // The five fixed metrics come first, so the battery's own begin at index 5.
  EXPECT_EQ((*r.metrics)[5], metricUnit("Design capacity", "57.0", "Wh"));
  EXPECT_EQ((*r.metrics)[6], metricUnit("Full charge", "49.9", "Wh"));
  EXPECT_EQ((*r.metrics)[7], metric("Battery health", "88%"));
  EXPECT_EQ(r.summary, "Battery 62% · health 88% · 38°C");

  // Without a design capacity neither capacity metric shows; the health still counts.
  r = powerResult(laptop(80, kAbsent, 45, 90), 0, 0, 0);
  // The full charge of 45 Wh is known here but left out, because it is listed only beside a design
  // capacity above 0.
  EXPECT_EQ(labels(*r.metrics), (std::vector<std::string>{"Battery", "AC", "Charge", "Temperature",
                                                          "CPU retention", "Battery health"}));

  // With no health either, only the five fixed metrics remain, and the summary skips the missing
  // part without leaving an empty separator.
  r = powerResult(laptop(80, kAbsent, kAbsent, kAbsent), 45, 0, 0);
  EXPECT_EQ(r.metrics->size(), 5u);
  EXPECT_EQ(r.summary, "Battery 80% · 45°C");

  // A dead battery shows its health of 0 and says so.
  r = powerResult(laptop(80, 50, 0, 0), 45, 0, 0);
  EXPECT_EQ((*r.metrics)[6], metricUnit("Full charge", "0.0", "Wh"));
  EXPECT_EQ((*r.metrics)[7], metric("Battery health", "0%"));
  EXPECT_EQ(r.summary, "Battery 80% · health 0% · 45°C");
  EXPECT_EQ(r.findings->at(0).detail, "Full charge is 0% of design capacity.");
}

TEST(StagePower, ReadsTheProcessorFiguresFromTheApp) {
  App app(AppConfig{});
  // Has to come before stagePower, which reads these figures from the App; left at 0 they would
  // count as not measured and drop out of the score.
  app.setCpuResults(0.90, 85);
  PowerStageOptions o;
  int sensorCalls = 0;
  o.power = [] { return desktop(); };
  o.sensors = [&] {
    ++sensorCalls;
    return SensorSnapshot{.load = 12, .mhz = 3400, .tempC = 47.2};
  };
  auto r = stagePower(app, std::stop_token{}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(sensorCalls, 1);
  // The same inputs as the table's "85 °C, retention 0.90" row: (95 + 2 × 70) / 3 = 78. The
  // sensor's 47.2 °C appears in the summary but not in the score.
  EXPECT_EQ(r->score, 78);
  EXPECT_EQ(r->summary, "Desktop power · 47°C · retention 90%");
  EXPECT_EQ(logMessages(app),
            (std::vector<std::string>{"Reading battery, AC state and thermal sensors"}));
}

}  // namespace
}  // namespace tarvo
