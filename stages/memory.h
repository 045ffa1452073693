#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

#include "engine/app.h"
#include "probes/platform_words.h"

namespace tarvo {

// Buffer size in mebibytes for a request of `requested` MB when `available` MB are free
// (0: unknown). A request above 55 % of the free memory shrinks to 45 % of it; the result is
// always 32..1024.
int64_t memoryBufferMB(int64_t requested, double available);

// What the memory stage measured.
struct MemoryFigures {
  int64_t bufferMB = 0;
  double bandwidth = 0;  // GB/s (1 GB = 1024 MiB), average of the three passes
  double latencyNs = 0;  // per dependent access
  int64_t errors = 0;    // bytes that did not read back as written, all passes
  double installed = 0;  // MB, 0 when unknown
  double available = 0;  // MB, 0 when unknown
};

// Score, metrics, findings and summary of the memory stage (status "done"), its fix in the
// platform's words.
StageResult memoryResult(const MemoryFigures& figures, const MemoryWords& words);

// Sources and lengths of the memory stage; tests shorten the walk and inject faults.
struct MemoryStageOptions {
  std::function<double()> available;  // default: the system's own figure
  std::function<double()> installed;  // default: the system's own figure
  // Returns memory that std::free releases, or null when there is none to be had.
  std::function<void*(size_t)> allocate;  // default std::malloc
  uint64_t latencySteps = 5'000'000;
  // Called between the write and the read sweep of each pass (tests change a byte here).
  std::function<void(std::span<uint8_t> buffer, int pass)> afterWrite;
  MemoryWords words;
};

// Sizes and sweeps the buffer three times, walks the index table and reads the memory sizes,
// reporting progress. Errors: the cancellation error (tested before each pass) and a buffer
// or table that cannot be allocated.
[[nodiscard]] Result<MemoryFigures> measureMemory(App& app, std::stop_token token,
                                                  const MemoryStageOptions& options);

// The "memory" stage function.
[[nodiscard]] Result<StageResult> stageMemory(App& app, std::stop_token token,
                                              const MemoryStageOptions& options);

}  // namespace tarvo
