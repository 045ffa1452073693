#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// Iterations of the counting loop in one work chunk; a worker counts whole chunks only.
inline constexpr uint64_t kChunkOps = 250'000;

// Runs one work chunk: an empty counting loop of kChunkOps iterations, each one increment,
// one compare and one branch on a register. The compiler may neither remove nor collapse it.
void workChunk();

// Starts one worker thread running `work`. Tests hand in one that fails.
using WorkerStarter = std::function<std::thread(std::function<void()> work)>;

// Integer throughput in operations per second of `workers` threads counting for `duration`.
// Each worker runs whole chunks until the deadline passes or the token is cancelled (tested
// between chunks) and adds each chunk to a shared counter with one atomic add. The divisor
// is the nominal duration, so a cancelled run yields a proportionally smaller figure. A worker
// that cannot be started, for whatever reason, fails the run: the workers already running are
// stopped and joined first, and a figure from fewer workers would pass for the machine's.
[[nodiscard]] Result<double> benchmarkOps(std::stop_token token, int workers,
                                          std::chrono::nanoseconds duration,
                                          const WorkerStarter& start = {});

// What the processor stage measured, in operations per second and °C.
struct CpuFigures {
  int workers = 1;
  double single = 0;  // one worker
  double all = 0;     // `workers` workers
  double first = 0;   // first sustained-load interval
  double last = 0;    // last sustained-load interval
  double peakTemp = 0;
  double loadSum = 0;  // sum of the interval load readings
  int intervals = 10;  // number of sustained-load intervals behind loadSum

  // last / first, or 0 when the first interval counted nothing.
  double retention() const { return first > 0 ? last / first : 0; }
};

// Score, metrics, findings and summary of the processor stage (status "done"), its fixes in
// the platform's words.
StageResult cpuResult(const CpuFigures& figures, const CpuWords& words);

// Lengths and sources of the processor stage; tests shorten the runs and feed the sensors.
struct CpuStageOptions {
  std::chrono::nanoseconds single = std::chrono::milliseconds(1200);
  std::chrono::nanoseconds all = std::chrono::milliseconds(2500);
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  int intervals = 10;
  int workers = 0;  // 0: one per logical processor available to the process
  std::function<SensorSnapshot()> sensors;
  WorkerStarter startWorker;  // empty: a plain std::thread
  CpuWords words;
};

// Measures single-worker, all-worker and sustained throughput, reporting progress and a "cpu"
// sample per interval; stores the retention and the peak temperature on the App. Returns the
// cancellation error when cancelled after the single or the all-worker run.
[[nodiscard]] Result<CpuFigures> measureCpu(App& app, std::stop_token token,
                                            const CpuStageOptions& options);

// The "cpu" stage function.
[[nodiscard]] Result<StageResult> stageCPU(App& app, std::stop_token token,
                                           const CpuStageOptions& options);

}  // namespace tarvo
