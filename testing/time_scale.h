#pragma once

#include <chrono>

// Wall-clock limits of tests, stretched where the build runs slower than the agent ever does.
// Header only, so that any test program can use it without linking the test support.
namespace tarvo {

// ThreadSanitizer runs instrumented code several times slower, and a 2-core machine that
// builds in parallel slows it further.
#ifdef TARVO_TSAN
inline constexpr int kTimeScale = 5;
#else
inline constexpr int kTimeScale = 1;
#endif

// `limit` as this build should wait for it: scaled(2s) is 10 s under ThreadSanitizer.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * kTimeScale;
}

}  // namespace tarvo
