/*
 * Runs one scan at a time on a thread of its own and publishes its progress through the State.
 * startWithTests resets the State and starts the thread; run then builds the report head, runs the
 * stages, completes and saves the report, and hands the outcome to finishRun, which wakes
 * waitForScan. Cancelling is cooperative: stop signals a stop_source whose token goes to the stage
 * functions and is checked between them. mu_ is not held while a stage function runs, so a stage
 * may call back into App.
 */
#include <array>
#include <exception>

#include "base/text_format.h"
#include "base/version.h"
#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "engine/scoring.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace tarvo {

Result<void> App::startWithTests(const std::vector<std::string>& tests) {
  uint64_t stopCallsBefore;
  {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return fail("the agent is stopping");
    if (running_) return fail("a scan is already running");
    // A count rather than a flag: presses made before this start are already in it and cancel
    // nothing. If it reads 3 here and 4 after the check, the new scan starts cancelled.
    stopCallsBefore = stopCalls_;
  }
  // On Windows the administrator check runs a child process for up to 4 s; it is taken before
  // the lock
  // so that readers of the State are not held up meanwhile. The agent may begin to shut down,
  // or the user cancel, while it runs: both are looked at again below.
  bool admin = adminCheck();

  std::lock_guard lock(mu_);
  if (shuttingDown_) return fail("the agent is stopping");
  // Two callers can both pass the first check; this one shares its lock hold with running_ = true,
  // so one of them wins.
  if (running_) return fail("a scan is already running");
  // The previous scan thread has passed finishRun, so this join returns at once.
  if (scanThread_.joinable()) scanThread_.join();

  Selection sel = selectionMap(tests);
  selected_ = std::move(sel.selected);
  targeted_ = sel.targeted;
  running_ = true;
  started_ = std::chrono::steady_clock::now();
  auto startedWall = std::chrono::system_clock::now();

  State fresh;
  fresh.startedAt = localStamp(startedWall);
  fresh.status = "running";
  fresh.stages = stageDefs(config_.descriptions);
  fresh.log = std::vector<LogEntry>{{clockTime(startedWall), "run", "Deep scan started"}};
  fresh.samples = std::vector<Sample>{};
  fresh.platform = platformName();
  fresh.admin = admin;
  fresh.scanId = newID();
  state_ = std::move(fresh);

  reportPath_.clear();
  upload_.reset();
  gpu_.reset();
  display_.reset();
  audio_.reset();

  // A stop request cannot be withdrawn, so each scan needs a new stop_source.
  cancel_.emplace();
  // A cancel pressed while the check ran was meant for this scan: it starts cancelled and ends
  // the way a cancelled scan does, before its first stage.
  if (stopCalls_ != stopCallsBefore) cancel_->request_stop();
  broadcastLocked();
  scanThread_ = std::thread([this, token = cancel_->get_token()] { run(token); });
  return {};
}

// The copy shares its stop state with cancel_. request_stop runs registered callbacks on the
// calling thread, so it is called after mu_ is released.
void App::stop() {
  std::optional<std::stop_source> cancel;
  {
    std::lock_guard lock(mu_);
    ++stopCalls_;
    cancel = cancel_;
  }
  if (cancel) cancel->request_stop();
}

// The flag goes first: a start that takes the lock later is refused, and one that already got past
// its last check has set cancel_ by the time stop reads it. Does not wait for the scan to end.
void App::shutdown() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
  }
  stop();
}

bool App::waitForScan(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  bool ended = scanEnded_.wait_until(lock, deadline, [this] { return !running_; });
  if (ended && scanThread_.joinable()) {
    // Moving the thread out under the lock leaves one caller to join it, and the join then holds
    // up nobody who needs mu_.
    std::thread t = std::move(scanThread_);
    lock.unlock();
    t.join();
  }
  return ended;
}

bool App::wantsStage(const std::string& key) const {
  return !targeted_ || key == "inventory" || (selected_ && selected_->contains(key));
}

// Turns a throw into a failed Result, so that one broken stage becomes an error stage and the next
// still runs.
Result<StageResult> App::safeStage(std::stop_token token, const StageFunction& fn) {
  try {
    return fn(*this, token);
  } catch (const std::exception& e) {
    return fail(std::string("test crashed: ") + e.what());
  } catch (...) {
    return fail("test crashed: unknown error");
  }
}

namespace {

// What a stage's outcome is stored as: its result with absent lists made empty, or an "error"
// stage with one critical finding that carries the error text.
StageResult storedResult(const std::string& key, Result<StageResult> result) {
  StageResult r;
  if (result) {
    r = std::move(*result);
  } else {
    const std::string& text = result.error().message;
    r.status = "error";
    // An error stage keeps its weight in scoreReport, so the 0 lowers the overall percent.
    r.score = 0;
    r.summary = text;
    r.findings = std::vector<Finding>{finding("critical", key + " test failed", text, "")};
  }
  if (!r.metrics) r.metrics.emplace();
  if (!r.findings) r.findings.emplace();
  return r;
}

}  // namespace

// An exception that left a thread's function would end the process, so those thrown outside a
// stage, such as by the administrator check, are caught here.
void App::run(std::stop_token token) {
  try {
    const auto runStart = std::chrono::steady_clock::now();
    Report report = reportHead();
    if (!runStages(token)) return finishRun(std::nullopt, Error{"scan cancelled"});
    completeReport(report, runStart);
    saveReport(report);
    finishRun(std::move(report), std::nullopt);
  } catch (const std::exception& e) {
    finishRun(std::nullopt, Error{std::string("scan stopped unexpectedly: ") + e.what()});
  } catch (...) {
    finishRun(std::nullopt, Error{"scan stopped unexpectedly: unknown error"});
  }
}

// Also marks the unselected stages as skipped, so it has to run before the first stage for the
// progress to count them from the start.
Report App::reportHead() {
  Report report;
  report.version = 1;
  report.id = newID();
  report.createdAt = now();
  report.platform = platformName();
  report.hostname = hostname();
  report.admin = adminCheck();

  Json environment = Json::object();
  environment["agent"] = "tarvo-deep-scan";
  environment["agentVersion"] = std::string(buildVersion());
  environment["version"] = 1;
  environment["site"] = config_.site;
  environment["admin"] = adminCheck();

  // Selection pass: skip what the scan does not run, list what it does.
  Json tests = Json::array();
  for (const auto& stage : stagesSnapshot()) {
    if (wantsStage(stage.key)) {
      if (stage.key != "inventory") tests.push_back(stage.key);
    } else {
      skipStage(stage.key, "Not selected for this run.");
    }
  }
  environment["tests"] = std::move(tests);
  if (targeted_) environment["targeted"] = true;
  report.environment = std::move(environment);
  return report;
}

bool App::runStages(std::stop_token token) {
  for (const auto& entry : config_.stages) {
    if (!wantsStage(entry.key)) continue;
    if (token.stop_requested()) return false;
    beginStage(entry.key, "Starting " + entry.key);
    Result<StageResult> result = safeStage(token, entry.run);
    // A stage cut short by a cancel returns a result that must not be stored; its status stays as
    // beginStage set it.
    if (token.stop_requested()) return false;
    finishStage(entry.key, storedResult(entry.key, std::move(result)));
  }
  return true;
}

void App::completeReport(Report& report, std::chrono::steady_clock::time_point runStart) {
  report.stages = stagesSnapshot();
  for (const auto& stage : report.stages)
    report.findings.insert(report.findings.end(), stage.findings.begin(), stage.findings.end());
  // Inventory runs in a targeted scan unasked, so it gets no say in the score. The weight changes
  // in the report's copy only, and before scoreReport reads it.
  if (targeted_) {
    for (auto& stage : report.stages)
      if (stage.key == "inventory") stage.weight = 0;
  }
  report.overall = scoreReport(report.stages);
  report.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - runStart)
                          .count();
  report.samples = samplesSnapshot();
  {
    std::lock_guard lock(mu_);
    report.system = system_ && system_->is_object() ? *system_ : Json::object();
  }
  auto systemValue = [&](const char* key) -> const Json* {
    auto it = report.system.find(key);
    return it == report.system.end() ? nullptr : &*it;
  };
  // The name from the system data wins only when there is one; otherwise the name from reportHead
  // stays.
  if (std::string host = toStr(systemValue("hostname")); !host.empty()) report.hostname = host;
  report.os = toStr(systemValue("os"));
}

// Takes either a report or an error: without an error the report is dereferenced. running_ and the
// status change under one lock hold, so nobody who reads both under mu_ sees them disagree.
void App::finishRun(std::optional<Report> report, std::optional<Error> error) {
  std::lock_guard lock(mu_);
  running_ = false;
  if (error) {
    state_.status = "error";
    state_.error = error->message;
    state_.current = "Scan stopped";
    appendLogLocked("error", error->message);
  } else {
    state_.status = "done";
    state_.percent = 100;
    state_.current = "Scan complete";
    state_.finishedAt = now();
    state_.elapsedMs = report->durationMs;
    appendLogLocked("ok", format("Scan complete: %lld/100 grade %s",
                                 static_cast<long long>(report->overall.percent),
                                 report->overall.grade.c_str()));
    state_.report = std::move(report);
  }
  broadcastLocked();
  scanEnded_.notify_all();
}

std::string newID() {
  std::array<unsigned char, 9> bytes{};
  if (!cryptoRandom(bytes)) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ns);
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes become four characters of 6 bits: 00 10 83 hex splits into 0, 1, 2, 3 and gives
    // ABCD. Nine bytes thus give 12 characters with no padding.
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) id += kAlphabet[(v >> shift) & 63];
  }
  return id;
}

// A missing key and a JSON null both read as empty text; lists and objects come out as JSON.
std::string toStr(const Json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  // Dictionary numbers are doubles, printed the way %v prints a float64.
  if (value->is_number()) return goFloatText(value->get<double>());
  return value->dump();
}

}  // namespace tarvo
