#include "stages/cpu.h"

#include <gtest/gtest.h>

#include <new>
#include <system_error>

#include "base/text_format.h"
#include "stages/stage_testing.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

constexpr double kFull = 500'000'000;  // operations per second per worker for full marks

CpuFigures figures(double single, double all, int workers, double first, double last,
                   double peak = 0) {
  CpuFigures f;
  f.single = single;
  f.all = all;
  f.workers = workers;
  f.first = first;
  f.last = last;
  f.peakTemp = peak;
  return f;
}

TEST(CpuResult, ScoreScalesBelowEightyPercentRetention) {
  struct Case {
    double single, all;
    int workers;
    double first, last;
    int64_t want;
  };
  for (auto c : {
           Case{kFull, 8 * kFull, 8, 100, 80, 100},  // retention 0.8: not scaled
           Case{kFull, 8 * kFull, 8, 100, 75, 88},   // 100 × (0.55 + 0.3375)
           Case{kFull, 8 * kFull, 8, 100, 50, 77},   // 100 × 0.775
           Case{kFull, 8 * kFull, 8, 0, 50, 100},    // no first interval: retention 0, no scaling
           Case{kFull / 2, 2 * kFull / 2, 2, 1, 1, 49},  // 50 × 45/100 + 50 × 55/100 = 22 + 27
           Case{2 * kFull, kFull, 1, 1, 1, 100},         // above the reference: clamped parts
           Case{0, 0, 4, 0, 0, 0},
       }) {
    EXPECT_EQ(
        cpuResult(figures(c.single, c.all, c.workers, c.first, c.last), windowsWords().cpu).score,
        c.want)
        << c.single << " " << c.all << " " << c.first << "→" << c.last;
  }
}

TEST(CpuResult, FindingThresholds) {
  using Titles = std::vector<std::string>;
  const std::string slow = "CPU slows under sustained load";
  const std::string hot = "CPU temperature reached the thermal limit";
  const std::string weak = "Single-core throughput is low";
  struct Case {
    double single, first, last, peak;
    Titles want;
  };
  for (const auto& c : {
           Case{kFull, 100, 75, 94.9, {}},              // 0.75 is not below 0.75
           Case{kFull, 100, 74.9, 95, {slow, hot}},     // 95 °C counts (inclusive)
           Case{25'000'000, 100, 100, 0, {}},           // exactly 25 Mops/s is not low
           Case{24'999'999, 0, 0, 0, {weak}},           // first 0: no slow-down finding
           Case{1e6, 100, 10, 100, {slow, hot, weak}},  // order of the table
       }) {
    auto r = cpuResult(figures(c.single, kFull, 1, c.first, c.last, c.peak), windowsWords().cpu);
    EXPECT_EQ(titles(*r.findings), c.want) << c.single << " " << c.last << " " << c.peak;
  }
  auto r = cpuResult(figures(kFull, kFull, 1, 100, 50, 96.4), windowsWords().cpu);
  EXPECT_EQ((*r.findings)[0].detail,
            "The last interval kept 50% of the first interval's throughput. Check cooling, dust, "
            "power plan and charger.");
  EXPECT_EQ((*r.findings)[1].detail,
            "A thermal-zone sensor reported 96°C under load. The CPU may be throttling to protect "
            "itself.");
  EXPECT_EQ((*r.findings)[1].severity, "critical");
}

TEST(CpuResult, MetricsAndSummaryWithoutSensors) {
  CpuFigures f = figures(412'345'678, 1'600'000'000, 4, 0, 390'000'000);
  auto r = cpuResult(f, windowsWords().cpu);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metricUnit("Single-core", "412.3", "Mops/s"),
                            metricUnit("All-core", "1600.0", "Mops/s"),
                            metric("Workers", "4"),
                            metricUnit("Stress first", "0.0", "Mops/s"),
                            metricUnit("Stress last", "390.0", "Mops/s"),
                            metric("Retention", "0%"),
                            metric("Peak temperature", "not reported"),
                            metric("Average load", "not reported"),
                        }));
  EXPECT_EQ(r.summary, "412.3 Mops/s single · 1600.0 Mops/s all-core · 0% retained under load");
}

TEST(BenchmarkOps, CountsARealLoop) {
  // A loop that runs every iteration retires at most a few per clock cycle (some cores fold
  // the increment at rename and run two taken branches a cycle), so well under 10^11 per
  // second; a removed or collapsed loop reports chunks per clock read, about 10^13.
  double ops = benchmarkOps(std::stop_token{}, 1, 250ms).value();
  EXPECT_GE(ops, static_cast<double>(kChunkOps) / 0.25);  // at least one chunk
  EXPECT_LT(ops, 1e11) << "the counting loop no longer runs every iteration";
}

TEST(BenchmarkOps, CancelledRunCountsNothingNew) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(benchmarkOps(stop.get_token(), 3, 50ms).value(), 0);
}

// A worker that cannot start fails the stage with the reason; the two already running are
// stopped and joined (a joinable thread left behind would end the process).
TEST(BenchmarkOps, AWorkerThatCannotStartFailsTheStage) {
  struct Case {
    std::function<void()> refuse;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {[] {
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again));
            },
            "cannot start a processor worker: "},
           {[] { throw std::bad_alloc(); }, "cannot start a processor worker: std::bad_alloc"},
           {[] { throw 42; }, "cannot start a processor worker: unknown error"},
       }) {
    App app(AppConfig{});
    CpuStageOptions o;
    o.words = windowsWords().cpu;
    o.workers = 3;
    o.sensors = [] { return SensorSnapshot{}; };
    int started = 0;
    o.startWorker = [&](std::function<void()> work) {
      // The single-worker run starts one; the all-worker run gets two before the refusal.
      if (++started == 4) c.refuse();
      return std::thread(std::move(work));
    };
    o.single = o.all = 20ms;
    auto r = stageCPU(app, std::stop_token{}, o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    EXPECT_EQ(started, 4);
  }
}

CpuStageOptions quick(std::function<SensorSnapshot()> sensors) {
  CpuStageOptions o;
  o.words = windowsWords().cpu;
  o.single = 20ms;
  o.all = 20ms;
  o.interval = 10ms;
  o.workers = 2;
  o.sensors = std::move(sensors);
  return o;
}

TEST(StageCPU, ReportsIntervalsSamplesAndSharedFigures) {
  App app(AppConfig{});
  std::vector<double> temps{41, 63.4, 0, 58, 95, 70, 60, 55, 50, 45};
  int call = 0;
  auto r = stageCPU(app, std::stop_token{}, quick([&] {
                      SensorSnapshot s;
                      s.tempC = temps[call % temps.size()];
                      s.load = 50 + 2 * call;
                      ++call;
                      return s;
                    }));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(call, 10);
  EXPECT_EQ(labels(*r->metrics)[2], "Workers");
  EXPECT_EQ((*r->metrics)[2].value, "2");
  EXPECT_EQ((*r->metrics)[6].value, "95.0");
  EXPECT_EQ((*r->metrics)[7].value, "59%");  // (50 + 52 + … + 68) / 10
  EXPECT_TRUE(contains(titles(*r->findings), "CPU temperature reached the thermal limit"));

  EXPECT_EQ(app.cpuResults().maxTemp, 95);
  // Short intervals on a busy machine can count nothing, so compare with the metric rather
  // than expecting a particular ratio.
  EXPECT_EQ(format("%.0f%%", 100 * app.cpuResults().retention), (*r->metrics)[5].value);

  auto samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_EQ(samples[1].label, "cpu");
  EXPECT_EQ(samples[1].temp, 63.4);
  EXPECT_EQ(samples[1].cpu, 52);

  auto log = logMessages(app);
  EXPECT_TRUE(contains(log, "Warming up 2 logical processor(s)"));
  ASSERT_GE(log.size(), 13u);
  EXPECT_TRUE(log[1].starts_with("Single-core: ")) << log[1];
  EXPECT_TRUE(log[2].ends_with(" Mops/s across 2 workers")) << log[2];
  EXPECT_TRUE(log[4].starts_with("Sustained load 2/10 · ")) << log[4];
  EXPECT_TRUE(log[4].ends_with(" Mops/s · 63°C")) << log[4];
}

TEST(StageCPU, CancellationReturnsTheErrorAndKeepsTheSharedFigures) {
  App app(AppConfig{});
  app.setCpuResults(0.9, 71);
  std::stop_source stop;
  stop.request_stop();
  int calls = 0;
  auto r = stageCPU(app, stop.get_token(), quick([&] {
                      ++calls;
                      return SensorSnapshot{};
                    }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(app.cpuResults().retention, 0.9);
  EXPECT_EQ(app.cpuResults().maxTemp, 71);
}

}  // namespace
}  // namespace tarvo
