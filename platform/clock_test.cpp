/*
 * Checks the clock's text forms and its parser. Fixed instants are used where the result is in
 * UTC; local forms are checked against each other, so the tests pass in whatever zone the machine
 * has.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace std::chrono;

TEST(Clock, UtcStampHasWholeSecondsAndZ) {
  // The 900 ms must be dropped: rounding would give 15:30:49.
  WallTime t = sys_days{2026y / 12 / 14} + 15h + 30min + 48s + 900ms;
  EXPECT_EQ(utcStamp(t), "2026-12-14T15:30:48Z");
}

TEST(Clock, LocalFormsAgreeWithTheLocalOffset) {
  WallTime t = system_clock::now();
  LocalFields f = localFields(t);
  std::string stamp = localStamp(t);
  // The local stamp names the same instant as the UTC one, to the second.
  auto back = parseRfc3339(stamp);
  ASSERT_TRUE(back.has_value()) << stamp;
  // Both sides are floored because the stamp carries no fraction.
  EXPECT_EQ(floor<seconds>(*back), floor<seconds>(t));
  if (f.offsetSeconds == 0) {
    EXPECT_EQ(stamp.back(), 'Z');
  }
  std::string clock = clockTime(t);
  ASSERT_EQ(clock.size(), 8u);
  // Index 11 skips the ten-character date and the "T".
  EXPECT_EQ(stamp.substr(11, 8), clock);
  EXPECT_EQ(consoleDateTime(t).size(), 19u);
  EXPECT_EQ(consoleDateTime(t)[4], '/');
}

TEST(Clock, ParseRfc3339) {
  struct Case {
    const char* text;
    bool ok;
    long long unixMs;
  };
  // 16:30:48 at +01:00 is 15:30:48 UTC, so the first two rows share one value.
  for (auto [text, ok, ms] : {Case{"2026-12-14T15:30:48Z", true, 1797262248000},
                              Case{"2026-12-14T16:30:48+01:00", true, 1797262248000},
                              Case{"2026-12-14T15:30:48.250Z", true, 1797262248250},
                              Case{"2026-12-14 15:30:48Z", false, 0},
                              Case{"2026-12-14T15:30:48", false, 0}, Case{"", false, 0}}) {
    auto t = parseRfc3339(text);
    EXPECT_EQ(t.has_value(), ok) << text;
    if (t && ok) {
      EXPECT_EQ(duration_cast<milliseconds>(t->time_since_epoch()).count(), ms) << text;
    }
  }
}

}  // namespace
}  // namespace tarvo
