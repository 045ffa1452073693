/*
 * Hands the site its source of time, paired with how often the retention sweep looks at it: the
 * system clock or, with TARVO_TEST_HOOKS, a file reread on each call.
 */
#include "site/site_clock.h"

#ifdef TARVO_TEST_HOOKS
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process.h"
#endif

namespace tarvo {
namespace {

#ifdef TARVO_TEST_HOOKS
// The seconds the file holds; the epoch when it holds no number.
std::chrono::system_clock::time_point fileTime(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  int64_t seconds = 0;
  // from_chars leaves seconds at 0 when the text is empty or does not start with a number, so a
  // missing file reads as the epoch too.
  std::from_chars(s.data(), s.data() + s.size(), seconds);
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}
#endif

}  // namespace

SiteTime siteTime() {
#ifdef TARVO_TEST_HOOKS
  if (std::optional<std::string> file = environmentVariable("TARVO_TEST_CLOCK_FILE");
      file && !file->empty())
    return {.now = [file = *file] { return fileTime(file); },
            .look = std::chrono::milliseconds(100)};
#endif
  return {.now = [] { return std::chrono::system_clock::now(); }, .look = std::chrono::hours(1)};
}

}  // namespace tarvo
