#include <cmath>
#include <condition_variable>
#include "base/text_format.h"
#include "engine/app.h"

namespace tarvo {
namespace {

// The most characters kept of a text a page posted. The page's own texts are far shorter; the
// cut keeps a hostile or broken page from growing the State, the log and every snapshot.
constexpr size_t kPostedTextLimit = 200;

std::string postedText(const std::string& text) { return utf8Prefix(text, kPostedTextLimit); }

// A result that names a scan names the one it was measured in; one that names none comes from
// a page that does not tag its results and is taken as it always was.
bool fromAnotherScan(const std::string& posted, const State& state) {
  return !posted.empty() && posted != state.scanId;
}

}  // namespace

void App::setGPU(const BrowserGPU& posted) {
  BrowserGPU gpu = posted;
  for (std::string* text :
       {&gpu.renderer, &gpu.vendor, &gpu.visibility, &gpu.confidence, &gpu.error})
    *text = postedText(*text);
  std::lock_guard lock(mu_);
  if (fromAnotherScan(gpu.scanId, state_)) {
    // A load left running by a page after its scan was stopped must not be scored in the next.
    appendLogLocked("warn", "Browser GPU test of another scan ignored");
    trimLogLocked();
    return broadcastLocked();
  }
  gpu_ = std::move(gpu);
  appendLogLocked("ok",
                  format("Browser GPU test: %.1f fps, %.2f ms jitter", gpu_->fps, gpu_->jitterMs));
  trimLogLocked();
  broadcastLocked();
}

void App::setDisplay(BrowserDisplay d) {
  d.visibility = postedText(d.visibility);
  std::lock_guard lock(mu_);
  if (fromAnotherScan(d.scanId, state_)) {
    appendLogLocked("warn", "Display timing of another scan ignored");
    trimLogLocked();
    return broadcastLocked();
  }
  // The refresh rate is cut toward zero, not rounded (59.94 Hz logs as 59).
  long long hz = std::isfinite(d.refreshHz) && std::abs(d.refreshHz) < 9.2e18
                     ? static_cast<long long>(d.refreshHz)
                     : 0;
  appendLogLocked(
      "ok", format("Display timing: %.1f fps, %.2f ms jitter, %lld Hz", d.fps, d.jitterMs, hz));
  trimLogLocked();
  display_ = std::move(d);
  broadcastLocked();
}

void App::setAudio(std::string heard, std::string device, std::string comment) {
  heard = postedText(heard);
  std::lock_guard lock(mu_);
  appendLogLocked("ok", "Audio check: " + heard);
  trimLogLocked();
  audio_ = BrowserAudio{std::move(heard), postedText(device), postedText(comment)};
  broadcastLocked();
}

bool App::hasGPU() {
  std::lock_guard lock(mu_);
  return gpu_.has_value();
}

bool App::hasDisplay() {
  std::lock_guard lock(mu_);
  return display_.has_value();
}

bool App::hasAudio() {
  std::lock_guard lock(mu_);
  return audio_.has_value();
}

std::optional<BrowserGPU> App::gpuValue() {
  std::lock_guard lock(mu_);
  return gpu_;
}

std::optional<BrowserDisplay> App::displayValue() {
  std::lock_guard lock(mu_);
  return display_;
}

std::optional<BrowserAudio> App::audioValue() {
  std::lock_guard lock(mu_);
  return audio_;
}

bool App::waitFor(std::stop_token token, std::chrono::milliseconds limit,
                  const std::function<bool()>& condition) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(200);
  auto start = Clock::now();
  auto deadline = start + limit;
  auto nextTick = start + kTick;
  if (condition()) return true;

  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  while (true) {
    // Sleeps until the next tick or the limit; a cancellation wakes it at once.
    cv.wait_until(lock, token, std::min(nextTick, deadline), [] { return false; });
    if (token.stop_requested()) return false;
    auto t = Clock::now();
    if (t >= deadline) return condition();  // a result that came after the last tick counts
    if (t >= nextTick) {
      if (condition()) return true;
      while (nextTick <= t) nextTick += kTick;
    }
  }
}

}  // namespace tarvo
