#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarvo {

using WallTime = std::chrono::system_clock::time_point;

// The local zone's view of an instant: broken-down fields and the offset from UTC.
struct LocalFields {
  int year, month, day, hour, minute, second;
  int offsetSeconds;  // east of UTC
};

// Breaks an instant down in the local time zone (platform-specific).
LocalFields localFields(WallTime t);

// "2026-12-14T15:30:48Z": RFC 3339 in UTC, whole seconds.
std::string utcStamp(WallTime t);
// "2026-12-14T16:30:48+01:00" (or "...Z" when the local offset is zero).
std::string localStamp(WallTime t);
// "15:30:48": the local 24-hour clock time.
std::string clockTime(WallTime t);
// "2026/12/14 15:30:48": the local date and time that prefixes fatal console messages.
std::string consoleDateTime(WallTime t);

// Reads an RFC 3339 time with whole or fractional seconds and a "Z" or numeric offset.
std::optional<WallTime> parseRfc3339(const std::string& text);

}  // namespace tarvo
