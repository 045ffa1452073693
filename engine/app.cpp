/*
 * Keeps the live State behind one mutex and pushes its changes to subscribers. A stage's report
 * takes the lock, edits the State, recomputes the overall percentage where progress can move it,
 * then serialises the whole State once and offers those bytes to every queue. Helpers ending in
 * "Locked" expect the caller to hold mu_. The mutex is not recursive, so code holding it must not
 * call a public method that locks. File work for upload receipts happens outside the lock.
 */
#include "engine/app.h"

#include <cmath>
#include <condition_variable>
#include <utility>

#include "base/text_format.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "engine/scoring.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

// Every broadcast serialises the whole State, so these caps also bound the cost of each single
// change.
constexpr size_t kMaxLog = 400;
constexpr size_t kMaxSamples = 240;

}  // namespace

std::string now() { return utcStamp(std::chrono::system_clock::now()); }

// Takes no lock, since no other thread can hold the object yet. The administrator check runs here,
// so construction lasts as long as that check does.
App::App(AppConfig config) : config_(std::move(config)) {
  state_.status = "idle";
  state_.stages = stageDefs(config_.descriptions);
  state_.platform = platformName();
  state_.admin = adminCheck();
  initialTests_ = config_.tests;
  Selection sel = selectionMap(initialTests_);
  selected_ = std::move(sel.selected);
  targeted_ = sel.targeted;
}

// shutdown() comes first so that the join waits for a cancelled scan, not a full one. Destroying a
// thread that is still joinable would end the process.
App::~App() {
  shutdown();
  if (scanThread_.joinable()) scanThread_.join();
}

bool App::adminCheck() const { return config_.adminCheck ? config_.adminCheck() : false; }

std::string App::snapshotJSON() {
  std::lock_guard lock(mu_);
  auto json = encodeCompact(state_);
  return json ? std::move(*json) : std::string();
}

StateSubscription::StateSubscription(App& app, std::shared_ptr<SubscriberQueue> queue)
    : app_(&app), queue_(std::move(queue)) {}

StateSubscription::~StateSubscription() { release(); }

// The source loses its App pointer, so its destructor unregisters nothing and the registration has
// exactly one owner.
StateSubscription::StateSubscription(StateSubscription&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)), queue_(std::move(other.queue_)) {}

StateSubscription& StateSubscription::operator=(StateSubscription&& other) noexcept {
  // Without this test, assigning a handle to itself would unregister its own queue.
  if (this != &other) {
    release();
    app_ = std::exchange(other.app_, nullptr);
    queue_ = std::move(other.queue_);
  }
  return *this;
}

void StateSubscription::release() {
  // Once App has dropped the queue under its lock, no offer (and so no waker) can reach it.
  if (app_) app_->unsubscribe(queue_);
  // Makes a second release do nothing. queue_ is left alone, so its holder can still read what was
  // queued.
  app_ = nullptr;
}

// The new queue starts empty. A caller that also needs the present State should subscribe first
// and then take a snapshot: a change between the two calls then waits in the queue and is not
// missed.
StateSubscription App::subscribe() {
  auto queue = std::make_shared<SubscriberQueue>();
  std::lock_guard lock(mu_);
  subs_.push_back(queue);
  return StateSubscription(*this, std::move(queue));
}

void App::unsubscribe(const std::shared_ptr<SubscriberQueue>& queue) {
  std::lock_guard lock(mu_);
  std::erase(subs_, queue);
}

size_t App::subscriberCount() {
  std::lock_guard lock(mu_);
  return subs_.size();
}

void App::broadcastLocked() {
  auto json = encodeCompact(state_);
  // The State keeps its change even when it cannot be encoded; subscribers just hear nothing of
  // it.
  if (!json) return;
  // One copy of the bytes, shared by every queue.
  Snapshot snapshot = std::make_shared<const std::string>(std::move(*json));
  for (const auto& queue : subs_) queue->offer(snapshot);
}

// The pointer leads into state_.stages, so it is good only while the lock is held. An unknown key
// gives nullptr, and callers then skip the stage edit but still broadcast.
Stage* App::stageLocked(const std::string& key) {
  for (auto& s : state_.stages)
    if (s.key == key) return &s;
  return nullptr;
}

// Mean progress weighted by stage, rounded down. Weights 30 and 10 at 50 and 100 percent give (15
// + 10) / 40, or 62.5, returned as 62. Stages without a positive weight do not count, and if none
// has one the result is 0.
int64_t App::overallLocked() const {
  int64_t weights = 0;
  double total = 0;
  for (const auto& s : state_.stages) {
    if (s.weight <= 0) continue;
    weights += s.weight;
    total += static_cast<double>(s.weight) * static_cast<double>(s.progress) / 100;
  }
  if (weights == 0) return 0;
  return clamp(static_cast<int64_t>(total / static_cast<double>(weights) * 100), 0, 100);
}

void App::appendLogLocked(const std::string& level, const std::string& message) {
  if (!state_.log) state_.log.emplace();
  state_.log->push_back({clockTime(std::chrono::system_clock::now()), level, message});
}

// Drops the oldest entries: with 403 in the log, the first three go.
void App::trimLogLocked() {
  if (state_.log && state_.log->size() > kMaxLog)
    state_.log->erase(state_.log->begin(),
                      state_.log->begin() + static_cast<ptrdiff_t>(state_.log->size() - kMaxLog));
}

void App::log(const std::string& level, const std::string& message) {
  std::lock_guard lock(mu_);
  appendLogLocked(level, message);
  trimLogLocked();
  broadcastLocked();
}

void App::beginStage(const std::string& key, const std::string& text) {
  std::lock_guard lock(mu_);
  if (Stage* s = stageLocked(key)) {
    s->status = "running";
    s->progress = 1;
    // finishStage() parses this stamp again to work out the stage's duration.
    s->startedAt = now();
    state_.stage = key;
    state_.current = text;
    appendLogLocked("run", text);
  }
  state_.percent = overallLocked();
  broadcastLocked();
}

void App::progress(const std::string& key, int64_t percent, const std::string& text) {
  std::lock_guard lock(mu_);
  if (Stage* s = stageLocked(key)) {
    // Stops at 99 because 100 is left to finishStage() and skipStage(); a stage reporting 100
    // percent still shows as running.
    s->progress = clamp(percent, 0, 99);
    s->status = "running";
    state_.stage = key;
    state_.current = text;
    if (!text.empty()) {
      appendLogLocked("run", text);
      trimLogLocked();
    }
  }
  state_.percent = overallLocked();
  // Measured on the steady clock, so setting the system time during a scan does not disturb it.
  state_.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started_)
                         .count();
  broadcastLocked();
}

void App::finishStage(const std::string& key, StageResult result) {
  std::lock_guard lock(mu_);
  if (Stage* s = stageLocked(key)) {
    s->status = std::move(result.status);
    s->progress = 100;
    s->score = clamp(result.score, 0, 100);
    s->summary = std::move(result.summary);
    if (result.metrics) s->metrics = std::move(*result.metrics);
    if (result.findings) s->findings = std::move(*result.findings);
    auto finished = std::chrono::system_clock::now();
    s->finishedAt = utcStamp(finished);
    // If the start stamp does not parse, as for a stage that never began, durationMs keeps its
    // former value.
    if (auto started = parseRfc3339(s->startedAt)) {
      s->durationMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(finished - *started).count();
    }
  }
  state_.percent = overallLocked();
  broadcastLocked();
}

void App::skipStage(const std::string& key, const std::string& summary) {
  std::lock_guard lock(mu_);
  if (Stage* s = stageLocked(key)) {
    s->status = "skipped";
    // A skipped stage counts as complete, so its weight does not hold the overall percentage below
    // 100.
    s->progress = 100;
    s->summary = summary;
    s->finishedAt = now();
  }
  state_.percent = overallLocked();
  broadcastLocked();
}

void App::addSample(Sample sample) {
  std::lock_guard lock(mu_);
  if (!state_.samples) state_.samples.emplace();
  auto& samples = *state_.samples;
  // The State writer cannot encode NaN or an infinity; one such value would stop every later
  // broadcast and the report save, so it is kept as 0.
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  for (double* v : {&sample.t, &sample.cpu, &sample.temp, &sample.disk, &sample.net, &sample.gpu})
    *v = finite(*v);
  samples.push_back(std::move(sample));
  if (samples.size() > kMaxSamples)
    samples.erase(samples.begin(),
                  samples.begin() + static_cast<ptrdiff_t>(samples.size() - kMaxSamples));
  broadcastLocked();
}

std::vector<Stage> App::stagesSnapshot() {
  std::lock_guard lock(mu_);
  return state_.stages;
}

std::vector<Sample> App::samplesSnapshot() {
  std::lock_guard lock(mu_);
  return state_.samples.value_or(std::vector<Sample>{});
}

std::optional<Report> App::reportSnapshot() {
  std::lock_guard lock(mu_);
  return state_.report;
}

// Whole seconds and the remainder are converted apart and then added: 2.5 s becomes 2 +
// 500,000,000 / 1e9.
double App::secondsSinceStart() {
  std::lock_guard lock(mu_);
  auto d = std::chrono::steady_clock::now() - started_;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
}

void App::setSystem(Json system) {
  std::lock_guard lock(mu_);
  system_ = std::move(system);
}

void App::setCpuResults(double retention, double maxTemp) {
  std::lock_guard lock(mu_);
  cpuRetention_ = retention;
  cpuMaxTemp_ = maxTemp;
}

App::CpuResults App::cpuResults() {
  std::lock_guard lock(mu_);
  return {cpuRetention_, cpuMaxTemp_};
}

// Works in two steps: the State changes under the lock, then the receipt is written from a copy
// after the lock is released. The disk cannot hold up other callers that way, and log() can take
// the lock itself if the write fails.
bool App::recordUpload(const std::string& reportId, UploadReceipt receipt) {
  std::optional<RemovableUpload> kept;
  {
    std::lock_guard lock(mu_);
    if (!state_.report || state_.report->id != reportId) return false;
    state_.uploadUrl = receipt.url;
    appendLogLocked("ok", "Report uploaded: " + receipt.url);
    trimLogLocked();
    // Without a delete token the upload cannot be removed later, so any earlier removable upload
    // is forgotten too.
    if (receipt.deleteToken.empty()) {
      upload_.reset();
    } else {
      std::filesystem::path file;
      // An unsaved report leaves the path empty, which keeps the receipt in memory only.
      if (!reportPath_.empty()) file = uploadReceiptPath(reportPath_, reportId);
      upload_ = RemovableUpload{std::move(receipt), std::move(file)};
      kept = upload_;
    }
    broadcastLocked();
  }
  if (kept && !kept->file.empty()) {
    auto written =
        writeFileAtomic(kept->file, encodeUploadReceipt(kept->receipt), FileAccess::ownerOnly);
    // A failed write is only a warning: the upload stays removable from memory, and the result is
    // still true.
    if (!written) log("warn", "Could not save the upload receipt: " + written.error().message);
  }
  return true;
}

std::optional<App::RemovableUpload> App::removableUpload() {
  std::lock_guard lock(mu_);
  return upload_;
}

void App::uploadRemoved(const RemovableUpload& removed) {
  // Checks that the file still holds this receipt, since a later upload of the same report may
  // have written its own to that path.
  if (!removed.file.empty() && isReceiptOf(removed.file, removed.receipt.id)) {
    std::error_code ignored;  // a file already gone is what we want
    std::filesystem::remove(removed.file, ignored);
  }
  std::lock_guard lock(mu_);
  // The same guard for the State: the ids differ if another upload was recorded while the removal
  // was under way, and that one's link must stay.
  if (upload_ && upload_->receipt.id == removed.receipt.id) {
    upload_.reset();
    state_.uploadUrl.clear();
  }
  appendLogLocked("ok", "Report removed from site");
  trimLogLocked();
  broadcastLocked();
}

}  // namespace tarvo
