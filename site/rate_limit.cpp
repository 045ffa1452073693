/*
 * Keeps a queue of admission times per client; admit drops expired ones from the front and
 * compares the rest with the limit, under one lock.
 */
#include "site/rate_limit.h"

namespace tarvo {

RateLimit::Admission RateLimit::admit(const std::string& client, Clock::time_point now) {
  std::lock_guard lock(mu_);
  sweepLocked(now);
  auto& stamps = recent_[client];
  while (!stamps.empty() && now - stamps.front() >= window_) stamps.pop_front();
  if (stamps.size() >= limit_) {
    // Rounded up, so waiting this long is enough: 1.2 seconds left gives 2.
    auto wait = std::chrono::ceil<std::chrono::seconds>(stamps.front() + window_ - now);
    return {.admitted = false, .retryAfter = std::max(wait, std::chrono::seconds(1))};
  }
  stamps.push_back(now);
  return {.admitted = true};
}

void RateLimit::sweepLocked(Clock::time_point now) {
  if (now - lastSweep_ < window_) return;
  lastSweep_ = now;
  std::erase_if(recent_, [&](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= window_;
  });
}

}  // namespace tarvo
