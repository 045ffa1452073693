// The scan command: one scan in this process, without the HTTP server and without a page,
// followed on standard error and answered on standard output and by the exit status.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "agent/commands.h"
#include "agent/console_text.h"
#include "agent/scan_progress.h"
#include "agent/scan_summary.h"
#include "base/json_decode.h"
#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/process.h"
#include "stages/table.h"
#include "web/report_upload.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Exit statuses besides 0 (completed and passed) and 2 (bad options).
constexpr int kFailed = 1;        // the scan ended in error, or its report was not kept
constexpr int kBelowPass = 3;     // completed below the pass mark
constexpr int kUploadFailed = 4;  // the report is saved, the upload failed
constexpr int kInterrupted = 130;

// How often progress is drawn and the stop notifications looked at.
constexpr auto kTick = 100ms;
// After Ctrl+C the running stage gets this long to end and clean up (as when the agent stops).
constexpr auto kCancelLimit = 5s;
// The whole upload exchange, as for the page's upload button.
constexpr auto kUploadLimit = 30s;

void writeErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The keys of the stages a scan of `tests` runs, in catalogue order.
std::vector<std::string> stagesRun(const std::vector<std::string>& tests) {
  Selection selection = selectionMap(tests);
  std::vector<std::string> keys;
  for (const auto& stage : stageDefs())
    if (!selection.targeted || stage.key == "inventory" || selection.selected->contains(stage.key))
      keys.push_back(stage.key);
  return keys;
}

// What the State says at the end of the scan.
struct Ending {
  std::string status, error, reportPath, saveProblem;
};

Ending endingOf(const std::string& stateJSON) {
  Ending e;
  auto state = parseJson(stateJSON);
  if (!state || !state->is_object()) return e;
  e.status = state->value("status", "");
  e.error = state->value("error", "");
  e.reportPath = state->value("reportPath", "");
  if (auto log = state->find("log"); log != state->end() && log->is_array())
    for (const auto& entry : *log) {
      std::string message = entry.is_object() ? entry.value("message", "") : "";
      if (message.starts_with("Could not save report: ")) e.saveProblem = message;
    }
  return e;
}

[[nodiscard]] Result<std::string> readWhole(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return fail("open " + path + ": cannot read the saved report");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Cancels the scan after Ctrl+C and waits for the running stage to end (the storage stage
// removes its test file then); true when it ended within the limit.
bool cancelScan(App& app) {
  auto deadline = std::chrono::steady_clock::now() + kCancelLimit;
  app.stop();
  // A probe query or tool still running would hold the stage to its own limit: it is cut, and
  // any query the stage starts before it notices the cancellation is cut too.
  for (;;) {
    stopRunningChildren();
    auto step = std::min(deadline, std::chrono::steady_clock::now() + kTick);
    if (app.waitForScan(step)) return true;
    if (step == deadline) return false;
  }
}

}  // namespace

int scanCommand(const CommandContext& context) {
  ScanOptionsOutcome parsed = parseScanOptions(context.args, context.program, context.options);
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  const ScanOptions& options = *parsed.options;
  if (options.json) setBinaryStdout();
  useUtf8Console();

  AppConfig config;
  config.site = options.site;
  config.memoryMB = options.memoryMB;
  config.diskMB = options.diskMB;
  config.tests = splitTests(options.tests);
  config.stages = stageTable(context.probes, {.noPage = true});
  config.adminCheck = context.probes.isAdmin;
  const std::vector<std::string> ran = stagesRun(config.tests);
  const std::vector<std::string> tests = config.tests;
  auto app = std::make_unique<App>(std::move(config));

  ScanProgress progress(ran, stderrTerminalColumns(), writeErr);
  StateSubscription feed = app->subscribe();
  if (auto started = app->startWithTests(tests); !started) {
    writeErr("tarvo-deep-scan: the scan could not start: " + started.error().message + "\n");
    return kFailed;
  }

  bool interrupted = false;
  for (;;) {
    interrupted = context.stops.stoppedWithin(kTick);
    if (auto snapshot = feed->takeNewest()) progress.update(scanView(**snapshot));
    if (interrupted || app->waitForScan(std::chrono::steady_clock::now())) break;
  }
  if (interrupted) {
    const bool ended = cancelScan(*app);
    progress.finish();
    writeErr("tarvo-deep-scan: scan cancelled\n");
    // A stage still running past the limit ends with the process; tearing it down would wait.
    if (!ended) {
      std::fflush(stdout);
      std::_Exit(kInterrupted);
    }
    return kInterrupted;
  }
  const std::string last = app->snapshotJSON();
  progress.update(scanView(last));
  progress.finish();

  const Ending ending = endingOf(last);
  std::optional<Report> report = app->reportSnapshot();
  if (ending.status != "done" || !report) {
    writeErr("tarvo-deep-scan: the scan failed: " +
             (ending.error.empty() ? std::string("no report") : ending.error) + "\n");
    return kFailed;
  }

  // The report's bytes as saved; when the save failed, the same encoding that was meant for
  // the file, so -json and -out still give the report.
  int status = report->overall.pass ? 0 : kBelowPass;
  std::string bytes;
  if (auto saved = ending.reportPath.empty() ? Result<std::string>(fail(ending.saveProblem))
                                             : readWhole(ending.reportPath)) {
    bytes = std::move(*saved);
  } else {
    writeErr("tarvo-deep-scan: " + saved.error().message + "\n");
    bytes = encodeIndented(*report).value_or("");
    status = kFailed;
  }
  if (!options.out.empty()) {
    if (auto written = writeFileAtomic(std::filesystem::path(options.out), bytes); !written) {
      writeErr("tarvo-deep-scan: -out: " + written.error().message + "\n");
      status = kFailed;
    }
  }
  if (options.json)
    writeOut(bytes);
  else
    writeOut(
        summaryText(*report, std::set<std::string>(ran.begin(), ran.end()), ending.reportPath));

  if (options.upload) {
    auto sent = uploadReport(options.site, *report, kUploadLimit);
    if (!sent) {
      writeErr("tarvo-deep-scan: " + printable(sent.error().message) + "\n");
      if (status != kFailed) status = kUploadFailed;
    } else {
      // The receipt beside the saved report holds the token that removes the upload again.
      (void)app->recordUpload(report->id, {.id = sent->id,
                                           .url = sent->url,
                                           .deleteToken = sent->deleteToken,
                                           .uploadedAt = now()});
      // With -json standard output holds the report alone.
      std::string line = "Uploaded: " + printable(sent->url) + "\n";
      options.json ? writeErr(line) : writeOut(line);
    }
  }
  return status;
}

}  // namespace tarvo
