/*
 * Formats wall-clock times as text and parses RFC 3339 stamps back. The UTC form is computed with
 * chrono calendar types alone, while the local forms take their fields, including the UTC offset,
 * from localFields. The parser works left to right with an index `i` that must end exactly at the
 * end of the text.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>

#include "base/text_format.h"

namespace tarvo {
namespace {

using Days = std::chrono::days;

std::string offsetText(int offsetSeconds) {
  if (offsetSeconds == 0) return "Z";
  char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is taken off first so that division and remainder work on a positive number: -12600
  // seconds becomes 210 minutes and prints as "-03:30".
  int abs = std::abs(offsetSeconds) / 60;
  return format("%c%02d:%02d", sign, abs / 60, abs % 60);
}

}  // namespace

std::string utcStamp(WallTime t) {
  // floor rounds towards the past, so a time before 1970 still gets the right day and a time of
  // day that is not negative.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<Days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  return format("%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
}

std::string localStamp(WallTime t) {
  LocalFields f = localFields(t);
  return format("%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second) +
         offsetText(f.offsetSeconds);
}

std::string clockTime(WallTime t) {
  LocalFields f = localFields(t);
  return format("%02d:%02d:%02d", f.hour, f.minute, f.second);
}

std::string consoleDateTime(WallTime t) {
  LocalFields f = localFields(t);
  return format("%04d/%02d/%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
}

std::optional<WallTime> parseRfc3339(const std::string& text) {
  int y, mo, d, h, mi, s, n = 0;
  // %n stores how many characters were read; 19 is the full length of "2024-01-02T03:04:05", so a
  // one-digit month, which gives 18, is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 ||
      n != 19)
    return std::nullopt;
  size_t i = 19;
  long long nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    // The first digit is worth 100,000,000 ns, so ".25" gives 250,000,000. After nine digits the
    // scale reaches 0 and further digits are accepted but add nothing.
    long long scale = 100000000;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      nanos += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh, om, m = 0;
    if (std::sscanf(text.c_str() + i + 1, "%2d:%2d%n", &oh, &om, &m) != 2 || m != 5)
      return std::nullopt;
    offset = (oh * 60 + om) * 60 * (text[i] == '-' ? -1 : 1);
    // Six characters are the sign and the five of "hh:mm".
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{unsigned(mo)},
                                  std::chrono::day{unsigned(d)}};
  // Second 60 is let through for leap seconds and lands on the start of the next minute; ok()
  // refuses dates such as 30 February.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // The offset is subtracted to get UTC: 12:00:00+02:00 has an offset of 7200 seconds and becomes
  // 10:00:00.
  auto tp = std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
            std::chrono::seconds{s} - std::chrono::seconds{offset};
  return std::chrono::time_point_cast<WallTime::duration>(tp + std::chrono::nanoseconds{nanos});
}

}  // namespace tarvo
