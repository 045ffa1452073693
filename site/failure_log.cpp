/*
 * Prints a failure or, if it follows the last printed line too closely, only counts it.
 */
#include "site/failure_log.h"

#include "platform/clock.h"

namespace tarvo {

void FailureLog::write(const std::string& message) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // With a one-minute interval and failures at 0, 20, 40 and 70 s, the first is printed, two are
  // counted, and the last is printed with "(2 more since the last line)". wrote_ lets the first
  // failure through whatever the steady clock reads.
  if (wrote_ && now - last_ < interval_) {
    ++leftOut_;
    return;
  }
  std::string line = consoleDateTime(std::chrono::system_clock::now()) + " " + message;
  if (leftOut_ > 0) line += " (" + std::to_string(leftOut_) + " more since the last line)";
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
  wrote_ = true;
  last_ = now;
  leftOut_ = 0;
}

}  // namespace tarvo
