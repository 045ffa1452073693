/*
 * Fills the local calendar fields and the UTC offset from one localtime_r call.
 */
#include <time.h>

#include "platform/clock.h"

namespace tarvo {

LocalFields localFields(WallTime t) {
  // Floor takes -0.5 s to -1, where truncation would give 0.
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  struct tm tm {};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace tarvo
