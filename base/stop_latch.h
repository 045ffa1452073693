#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"

namespace tarvo {

// What ends a program's serving phase: a stop notification (no error) or the listener failing
// (its error). Only the first stop counts; wait() blocks until there has been one.
class StopLatch {
 public:
  void stop(std::optional<Error> failure) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    failure_ = std::move(failure);
    cv_.notify_all();
  }
  std::optional<Error> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
    return failure_;
  }
  // Waits at most `limit` for a stop; true when there has been one.
  bool stoppedWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::optional<Error> failure_;
};

}  // namespace tarvo
