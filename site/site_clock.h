#pragma once

#include <chrono>
#include <functional>

namespace tarvo {

// The wall clock that dates uploaded reports and so decides their age.
using SiteClock = std::function<std::chrono::system_clock::time_point()>;

// The site's clock with how often the retention sweep looks at it.
struct SiteTime {
  SiteClock now;
  std::chrono::milliseconds look;
};

// The system clock, looked at hourly. In a build with tests, when the environment variable
// TARVO_TEST_CLOCK_FILE names a file, the time is instead the whole seconds since 1970 that the
// file holds, read anew each time (1970 itself while it holds no number), and the sweep looks every
// 100 ms; so tests move a running site's clock by rewriting the file. A build without tests
// (every release) has no such hook.
SiteTime siteTime();

}  // namespace tarvo
