/*
 * Times how fast a large buffer can be written and read back, counts the bytes that changed in
 * between, times a chain of dependent loads, and turns the figures into a score with metrics and
 * findings. stageMemory runs measureMemory and hands its figures to memoryResult, which works only
 * from its arguments and so can be tested with made-up numbers. The big buffer is released before
 * the latency table is allocated, so the two never exist together.
 */
#include "stages/memory.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"
#include "platform/memory_info.h"
#include "probes/probe_set.h"
#include "stages/cancelled.h"
#include "stages/memory_sweep.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPasses = 3;
constexpr size_t kIndexEntries = size_t{1} << 20;  // 4 MiB of 32-bit entries
constexpr uint64_t kShuffleSeed = 42;              // the same permutation on every run
constexpr double kBytesPerMiB = 1048576.0;

double elapsedSeconds(Clock::duration d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) +
         static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole).count()) /
             1e9;
}

// The blocks are held as void*, which std::default_delete cannot destroy, and come from an
// allocator whose memory std::free releases.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

int64_t memoryBufferMB(int64_t requested, double available) {
  int64_t b = requested;
  // With 1000 MB free, a request of 500 stays under the limit of 550 and is kept, while 600 drops
  // to 450.
  if (available > 0 && static_cast<double>(b) > 0.55 * available)
    b = static_cast<int64_t>(0.45 * available);
  // Clamping last lets the floor win over the free-memory limit: the buffer is 32 MB even when 45
  // % of the free memory is less.
  return clamp(b, 32, 1024);
}

StageResult memoryResult(const MemoryFigures& f, const MemoryWords& words) {
  int64_t score = 0;
  if (f.errors == 0) {
    // Bandwidth carries 70 points with full marks at 2 GB/s, latency 30 with full marks at 80 ns.
    // At 1.5 GB/s and 100 ns the ratios are 75 % and 80 %, so the score is 52 + 24 = 76. The 1 ns
    // floor avoids a division by zero after a walk of no steps.
    score = percentOf(f.bandwidth, 2.0) * 70 / 100 +
            percentOf(80, std::max(f.latencyNs, 1.0)) * 30 / 100;
    score = clamp(score, 0, 100);
  }

  std::vector<Metric> metrics{
      metricUnit("Sequential bandwidth", format("%.1f", f.bandwidth), "GB/s"),
      metricUnit("Random latency", format("%.0f", f.latencyNs), "ns/access"),
      metric("Buffer", format("%d MB", static_cast<int>(f.bufferMB))),
      metric("Passes", format("%d", kPasses)),
      metric("Verification errors", format("%lld", static_cast<long long>(f.errors))),
      readingMetric("Installed RAM", reported(f.installed / 1024), "%.1f", "GB"),
      readingMetric("Available", reported(f.available), "%.0f", "MB"),
  };

  std::vector<Finding> findings;
  if (f.errors > 0)
    findings.push_back(finding("critical", "Memory verification failed",
                               format("%lld byte(s) changed after write. This is a strong signal "
                                      "of unstable RAM or a faulty memory path.",
                                      static_cast<long long>(f.errors)),
                               words.verificationFix));
  // This threshold lies above the 2 GB/s that earns full marks, so 2.5 GB/s can score 100 and
  // still carry the warning.
  if (f.bandwidth < 3.0)
    findings.push_back(finding("warn", "Memory bandwidth is low",
                               "The buffer copy was slower than expected; this can be normal in a "
                               "virtual machine or under heavy background load.",
                               "Close virtual machines and background apps, then retest."));

  return StageResult{"done", score,
                     format("%.1f GB/s sequential · %.0f ns random · %lld verification error(s)",
                            f.bandwidth, f.latencyNs, static_cast<long long>(f.errors)),
                     std::move(metrics), std::move(findings)};
}

Result<MemoryFigures> measureMemory(App& app, std::stop_token token,
                                    const MemoryStageOptions& options) {
  auto allocate = options.allocate ? options.allocate : [](size_t n) { return std::malloc(n); };
  MemoryFigures f;
  f.available = options.available ? options.available() : availableMemoryMB().value_or(0);
  f.bufferMB = memoryBufferMB(app.memoryMB(), f.available);
  app.progress("memory", 3, format("Allocating %d MB buffer", static_cast<int>(f.bufferMB)));

  const size_t bytes = static_cast<size_t>(f.bufferMB) * 1048576;
  std::unique_ptr<void, FreeDeleter> block(allocate(bytes));
  if (!block)
    return fail(format("cannot allocate a %d MB memory buffer", static_cast<int>(f.bufferMB)));
  auto* buf = static_cast<uint8_t*>(block.get());

  double sum = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (token.stop_requested()) return std::unexpected(cancelledError());
    auto start = Clock::now();
    writeSweep(buf, bytes, pass);
    const double tw = elapsedSeconds(Clock::now() - start);
    if (options.afterWrite) options.afterWrite(std::span(buf, bytes), pass);
    // A sweep of a large buffer can take seconds on a slow machine; a stop waits for one at most.
    if (token.stop_requested()) return std::unexpected(cancelledError());
    // The clock restarts here so that time spent in afterWrite counts towards neither sweep.
    start = Clock::now();
    // Errors add up over the passes, so one byte that fails in all three counts three times.
    f.errors += static_cast<int64_t>(readSweep(buf, bytes, pass));
    const double tr = elapsedSeconds(Clock::now() - start);
    // The buffer's size counts once although it is both written and read: 256 MiB in 0.125 s of
    // write plus read is 0.25 / 0.125 = 2 GB/s.
    const double bandwidth = static_cast<double>(bytes) / kBytesPerMiB / 1024 / (tw + tr);
    app.progress("memory", 8 + 28 * pass,
                 format("Pass %d/%d · %.1f GB/s write + read", pass + 1, kPasses, bandwidth));
    sum += bandwidth;
  }
  block.reset();  // the walk needs only the table

  // Last test for a stop: once past it, the shuffle and the walk run to their end.
  if (token.stop_requested()) return std::unexpected(cancelledError());
  app.progress("memory", 90, "Random-access latency");
  std::unique_ptr<void, FreeDeleter> tableBlock(allocate(kIndexEntries * sizeof(uint32_t)));
  if (!tableBlock) return fail("cannot allocate the 4 MB latency table");
  auto* table = static_cast<uint32_t*>(tableBlock.get());
  // Filled before the clock starts, so the cost of shuffling stays out of the latency.
  shuffledIndexTable(table, kIndexEntries, kShuffleSeed);
  const auto start = Clock::now();
  uint32_t last = dependentWalk(table, options.latencySteps);
  const auto elapsed = Clock::now() - start;
  asm volatile("" : : "r"(last));  // the walk's end is "used"
  f.latencyNs = options.latencySteps == 0
                    ? 0
                    : static_cast<double>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                          static_cast<double>(options.latencySteps);

  f.bandwidth = sum / kPasses;
  f.installed = options.installed ? options.installed() : totalMemoryMB().value_or(0);
  return f;
}

Result<StageResult> stageMemory(App& app, std::stop_token token,
                                const MemoryStageOptions& options) {
  auto figures = measureMemory(app, token, options);
  if (!figures) return std::unexpected(figures.error());
  return memoryResult(*figures, options.words);
}

}  // namespace tarvo
