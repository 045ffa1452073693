#include "stages/cpu.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"
#include "platform/processor_count.h"
#include "stages/cancelled.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// Full marks need this many operations per second on each worker.
constexpr double kReferenceOpsPerWorker = 500'000'000;
// Below this single-worker rate the machine is plainly held back.
constexpr double kLowSingleOps = 25'000'000;

double seconds(std::chrono::nanoseconds d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace

void workChunk() {
  for (uint64_t i = 0; i < kChunkOps; ++i) {
    // An empty asm statement that claims to read and change the counter in its register: the
    // compiler can no longer know the trip count, so it keeps every increment, compare and
    // branch, yet emits no instruction for the barrier itself (bench/stage_compare shows the
    // three-instruction loop).
    asm volatile("" : "+r"(i));
  }
}

Result<double> benchmarkOps(std::stop_token token, int workers, std::chrono::nanoseconds duration,
                            const WorkerStarter& start) {
  std::atomic<uint64_t> ops{0};
  std::atomic<bool> abandoned{false};
  const Clock::time_point deadline = Clock::now() + duration;
  auto worker = [&] {
    // The deadline is tested before the cancellation, both only between chunks.
    while (Clock::now() < deadline && !token.stop_requested() &&
           !abandoned.load(std::memory_order_relaxed)) {
      workChunk();
      ops.fetch_add(kChunkOps, std::memory_order_relaxed);
    }
  };

  std::vector<std::thread> threads;
  std::string failure;
  try {
    threads.reserve(static_cast<size_t>(std::max(workers, 1)));
    for (int i = 0; i < workers; ++i)
      threads.push_back(start ? start(worker) : std::thread(worker));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) abandoned = true;
  for (auto& t : threads)
    if (t.joinable()) t.join();
  if (!failure.empty()) return fail("cannot start a processor worker: " + failure);
  return static_cast<double>(ops.load()) / seconds(duration);
}

StageResult cpuResult(const CpuFigures& f, const CpuWords& words) {
  const double retention = f.retention();
  int64_t s = percentOf(f.single, kReferenceOpsPerWorker) * 45 / 100 +
              percentOf(f.all, f.workers * kReferenceOpsPerWorker) * 55 / 100;
  if (retention > 0 && retention < 0.8)
    s = static_cast<int64_t>(static_cast<double>(s) * (0.55 + 0.45 * retention));
  s = clamp(s, 0, 100);

  std::vector<Metric> metrics{
      metricUnit("Single-core", format("%.1f", f.single / 1e6), "Mops/s"),
      metricUnit("All-core", format("%.1f", f.all / 1e6), "Mops/s"),
      metric("Workers", format("%d", f.workers)),
      metricUnit("Stress first", format("%.1f", f.first / 1e6), "Mops/s"),
      metricUnit("Stress last", format("%.1f", f.last / 1e6), "Mops/s"),
      metric("Retention", format("%.0f%%", 100 * retention)),
      readingMetric("Peak temperature", reported(f.peakTemp), "%.1f", "°C"),
      // Under full load on every processor a load of 0 is no reading.
      readingMetric("Average load", reported(f.intervals > 0 ? f.loadSum / f.intervals : 0.0),
                    "%.0f%%"),
  };

  std::vector<Finding> findings;
  if (retention > 0 && retention < 0.75)
    findings.push_back(finding(
        "warn", "CPU slows under sustained load",
        format("The last interval kept %.0f%% of the first interval's throughput. Check cooling, "
               "dust, power plan and charger.",
               100 * retention),
        words.slowdownFix));
  if (f.peakTemp >= 95)
    findings.push_back(finding(
        "critical", "CPU temperature reached the thermal limit",
        format("A thermal-zone sensor reported %.0f°C under load. The CPU may be throttling to "
               "protect itself.",
               f.peakTemp),
        "Stop the test, clean the cooler and replace thermal paste if the temperature stays "
        "high."));
  if (f.single < kLowSingleOps)
    findings.push_back(finding("warn", "Single-core throughput is low",
                               "The browser process may be limited by power saving, background "
                               "load or CPU frequency scaling.",
                               words.lowSingleFix));

  return StageResult{
      "done", s,
      format("%.1f Mops/s single · %.1f Mops/s all-core · %.0f%% retained under load",
             f.single / 1e6, f.all / 1e6, 100 * retention),
      std::move(metrics), std::move(findings)};
}

Result<CpuFigures> measureCpu(App& app, std::stop_token token, const CpuStageOptions& options) {
  CpuFigures f;
  f.workers = options.workers > 0 ? options.workers : logicalProcessorCount();
  f.intervals = options.intervals;
  const int w = f.workers;

  app.progress("cpu", 3, format("Warming up %d logical processor(s)", w));
  // The single-worker run doubles as the warm-up.
  auto single = benchmarkOps(token, 1, options.single, options.startWorker);
  if (!single) return std::unexpected(single.error());
  f.single = *single;
  if (token.stop_requested()) return std::unexpected(cancelledError());
  app.progress("cpu", 22, format("Single-core: %.1f Mops/s", f.single / 1e6));

  auto all = benchmarkOps(token, w, options.all, options.startWorker);
  if (!all) return std::unexpected(all.error());
  f.all = *all;
  if (token.stop_requested()) return std::unexpected(cancelledError());
  app.progress("cpu", 48, format("All-core: %.1f Mops/s across %d workers", f.all / 1e6, w));

  // Sustained load. After a cancellation each interval returns at once with a near-zero figure
  // and the stage runs out normally; the run throws the result of a cancelled scan away.
  for (int i = 0; i < options.intervals; ++i) {
    auto interval = benchmarkOps(token, w, options.interval, options.startWorker);
    if (!interval) return std::unexpected(interval.error());
    double ops = *interval;
    if (i == 0) f.first = ops;
    f.last = ops;
    SensorSnapshot sensors = options.sensors();
    if (sensors.tempC > f.peakTemp) f.peakTemp = sensors.tempC;
    f.loadSum += sensors.load;
    app.addSample(
        {.t = app.secondsSinceStart(), .cpu = sensors.load, .temp = sensors.tempC, .label = "cpu"});
    const auto temp = reported(sensors.tempC);
    app.progress("cpu", 50 + 4 * i,
                 joinPresent({format("Sustained load %d/%d", i + 1, options.intervals),
                              format("%.1f Mops/s", ops / 1e6),
                              temp ? std::optional(format("%.0f°C", *temp)) : std::nullopt}));
  }

  app.setCpuResults(f.retention(), f.peakTemp);
  return f;
}

Result<StageResult> stageCPU(App& app, std::stop_token token, const CpuStageOptions& options) {
  auto figures = measureCpu(app, token, options);
  if (!figures) return std::unexpected(figures.error());
  return cpuResult(*figures, options.words);
}

}  // namespace tarvo
