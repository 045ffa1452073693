#include "site/retention_sweep.h"

#include "platform/clock.h"

namespace tarvo {

RetentionSweep::RetentionSweep(ReportStore& store, int64_t keepDays, SiteTime time,
                               std::function<void(const std::string&)> removed)
    : store_(store),
      keep_(std::chrono::hours(24 * keepDays)),
      time_(std::move(time)),
      removed_(std::move(removed)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

RetentionSweep::~RetentionSweep() {
  thread_.request_stop();
  thread_.join();
}

void RetentionSweep::run(std::stop_token stop) {
  auto last = time_.now();
  if (!sweep(stop)) return;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Woken early only by a stop.
      wake_.wait_for(lock, stop, time_.look, [] { return false; });
      if (stop.stop_requested()) return;
    }
    // Half a look of slack, so that a wall clock a little behind the waiting does not put the
    // hourly sweep off by a whole hour.
    const auto now = time_.now();
    if (now - last < std::chrono::hours(1) - time_.look / 2) continue;
    last = now;
    if (!sweep(stop)) return;
  }
}

bool RetentionSweep::sweep(std::stop_token stop) {
  const std::string before = utcStamp(time_.now() - keep_);
  for (;;) {
    if (stop.stop_requested()) return false;
    auto batch = store_.removeOlderThan(before, kSweepBatch);
    if (!batch) {
      failures_.write("tarvo-site: removing old reports failed: " + batch.error().message);
      return true;
    }
    for (const std::string& id : *batch) removed_(id);
    if (batch->size() < kSweepBatch) return true;
    // A breath between batches, so waiting uploads take the store's lock first.
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
  }
}

}  // namespace tarvo
