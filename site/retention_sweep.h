#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "site/failure_log.h"
#include "site/report_store.h"
#include "site/site_clock.h"

namespace tarvo {

// The most reports one step of the sweep removes: one short transaction, so an upload waits
// for one batch at most.
inline constexpr size_t kSweepBatch = 500;

// Removes reports older than `keepDays` days by the site's clock: once at start and then
// whenever an hour of that clock has passed since the last sweep, in batches of at most
// kSweepBatch. `removed` is told each id removed (to forget its rendered page); failures go to
// standard error, dated, at most once a minute, and the next sweep tries again. Runs on a thread
// of its own from construction to destruction; the store must outlive it.
class RetentionSweep {
 public:
  RetentionSweep(ReportStore& store, int64_t keepDays, SiteTime time,
                 std::function<void(const std::string&)> removed);
  ~RetentionSweep();
  RetentionSweep(const RetentionSweep&) = delete;
  RetentionSweep& operator=(const RetentionSweep&) = delete;

 private:
  void run(std::stop_token stop);
  // One whole sweep; false when it was stopped on the way.
  bool sweep(std::stop_token stop);

  ReportStore& store_;
  const std::chrono::hours keep_;
  const SiteTime time_;
  const std::function<void(const std::string&)> removed_;
  FailureLog failures_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started once everything above is in place
};

}  // namespace tarvo
