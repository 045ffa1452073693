#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace tarvo {

// Failures the operator must hear of, written to a stream with the local date and time, at
// most one line per interval: a store that cannot be written fails every upload, and a line
// for each would bury the log. The line after a quiet spell says how many were left out.
// Any thread may call it.
class FailureLog {
 public:
  explicit FailureLog(std::FILE* out = stderr,
                      std::chrono::steady_clock::duration interval = std::chrono::minutes(1))
      : out_(out), interval_(interval) {}

  void write(const std::string& message);

 private:
  std::FILE* const out_;
  const std::chrono::steady_clock::duration interval_;
  // Everything below is guarded by mu_.
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_{};
  bool wrote_ = false;
  size_t leftOut_ = 0;
};

}  // namespace tarvo
