/*
 * Breaks an instant down with _localtime64_s and derives the UTC offset by arithmetic, as this
 * runtime's tm has no offset field.
 */
#include <time.h>

#include "platform/clock.h"

namespace tarvo {

LocalFields localFields(WallTime t) {
  auto floored = std::chrono::floor<std::chrono::seconds>(t);
  __time64_t secs = std::chrono::system_clock::to_time_t(floored);
  struct tm tm {};
  _localtime64_s(&tm, &secs);
  // The offset is what the local fields say minus the instant itself.
  auto localAsUtc = std::chrono::sys_days{std::chrono::year{tm.tm_year + 1900} /
                                          std::chrono::month{unsigned(tm.tm_mon + 1)} /
                                          std::chrono::day{unsigned(tm.tm_mday)}} +
                    std::chrono::hours{tm.tm_hour} + std::chrono::minutes{tm.tm_min} +
                    std::chrono::seconds{tm.tm_sec};
  // For 15:30:48 UTC in a zone one hour east the fields read 16:30:48, giving 3600; zones to the
  // west give a negative number.
  int offset = static_cast<int>((localAsUtc - floored).count());
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

}  // namespace tarvo
