#include "site/rate_limit.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(RateLimit, SlidingWindowPerClient) {
  RateLimit limit(3, 1h);
  const auto t0 = RateLimit::Clock::time_point{} + 24h;
  // Three within the hour pass; the fourth is refused until the first leaves the window.
  EXPECT_TRUE(limit.admit("127.0.0.2", t0).admitted);
  EXPECT_TRUE(limit.admit("127.0.0.2", t0 + 10min).admitted);
  EXPECT_TRUE(limit.admit("127.0.0.2", t0 + 20min).admitted);
  auto refused = limit.admit("127.0.0.2", t0 + 30min);
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.retryAfter, 30min);
  // Another address has a count of its own.
  EXPECT_TRUE(limit.admit("::1", t0 + 30min).admitted);
  // Refusals do not count: once the first upload is an hour old, exactly one more fits.
  EXPECT_FALSE(limit.admit("127.0.0.2", t0 + 59min + 59s).admitted);
  EXPECT_TRUE(limit.admit("127.0.0.2", t0 + 60min).admitted);
  EXPECT_FALSE(limit.admit("127.0.0.2", t0 + 61min).admitted);
  // Far later the client starts afresh (its entry was swept meanwhile).
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.admit("127.0.0.2", t0 + 5h).admitted) << i;
  EXPECT_FALSE(limit.admit("127.0.0.2", t0 + 5h).admitted);
}

}  // namespace
}  // namespace tarvo
