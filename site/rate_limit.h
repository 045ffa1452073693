#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvo {

// At most `limit` admissions per client address within any `window` (a sliding window, kept in
// memory: a restart forgets it). Any thread may call it.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimit(size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  struct Admission {
    bool admitted = false;
    // When refused: how long until the oldest admission counted leaves the window.
    std::chrono::seconds retryAfter{0};
  };
  // Admits one more for `client` at `now`, or refuses when it already had `limit` within the
  // window. Only an admission counts; a refusal leaves the count alone.
  Admission admit(const std::string& client, Clock::time_point now);

 private:
  // Forgets clients whose every admission has left the window, at most once per window, so
  // the map holds only recent clients.
  void sweepLocked(Clock::time_point now);

  const size_t limit_;
  const Clock::duration window_;
  // Everything below is guarded by mu_.
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;  // oldest first
  Clock::time_point lastSweep_{};
};

}  // namespace tarvo
