#include "stages/stability.h"

#include <algorithm>

#include "base/text_format.h"
#include "engine/scoring.h"

namespace tarvo {
namespace {

// The busiest event sources shown; the query sends at most this many.
constexpr size_t kEventMetrics = 5;

std::string count(int64_t n) { return format("%lld", static_cast<long long>(n)); }

// 100 less the points per event; the Error-level count ("Warnings") is shown only. The counters
// kept beside the log weigh as the event kind they stand for. Worked in double precision: a
// count near the end of int64_t's range (a garbled reading) must floor the score at 0, not
// overflow.
int64_t stabilityScore(const StabilityInfo& info) {
  double machineChecks = static_cast<double>(info.whea);
  double crashes = static_cast<double>(info.bugChecks);
  for (const auto& c : info.counters) {
    if (c.weight == CounterWeight::machineCheck) machineChecks += static_cast<double>(c.count);
    if (c.weight == CounterWeight::crash) crashes += static_cast<double>(c.count);
  }
  double s = 100 - 15 * machineChecks - 8 * static_cast<double>(info.criticalEvents) -
             10 * static_cast<double>(info.diskErrors) - 20 * crashes;
  return clamp(static_cast<int64_t>(std::clamp(s, -1.0, 101.0)), 0, 100);
}

// Why the stage is skipped. The collector appends its failure message after whatever it decoded
// before the failure, so the message is looked for rather than taken from the front.
std::string skippedSummary(const std::vector<std::string>& issues) {
  for (const auto& text : issues)
    if (text.starts_with("Event log unavailable: ")) return text;
  return issues.empty() ? "Event log unavailable; stage skipped" : issues.front();
}

}  // namespace

StageResult stabilityResult(const StabilityInfo& info, const StabilityWords& words) {
  if (!info.available) {
    return StageResult{"skipped", 0, skippedSummary(info.topIssues),
                       std::vector<Metric>{metric("Event log", "unavailable")},
                       std::vector<Finding>{}};
  }

  std::vector<Metric> metrics{
      metric("Critical events", count(info.criticalEvents)),
      metric("Warnings", count(info.warnings)),
      metric(words.machineCheckLabel, count(info.whea)),
      metric("Disk errors", count(info.diskErrors)),
      metric(words.crashLabel, count(info.bugChecks)),
  };
  for (size_t i = 0; i < info.topIssues.size() && i < kEventMetrics; ++i)
    metrics.push_back(metric("Event", info.topIssues[i]));

  std::vector<Finding> findings;
  if (info.whea > 0)
    findings.push_back(finding("critical", words.machineChecks.title,
                               count(info.whea) + " " + words.machineChecks.detail,
                               words.machineChecks.fix));
  if (info.diskErrors > 0)
    findings.push_back(finding("critical", "Disk errors in the system log",
                               format("%lld storage-related error(s) were recorded.",
                                      static_cast<long long>(info.diskErrors)),
                               "Back up now and check the drive with its manufacturer's tool."));
  if (info.bugChecks > 0)
    findings.push_back(finding("critical", words.crashes.title,
                               count(info.bugChecks) + " " + words.crashes.detail,
                               words.crashes.fix));
  for (const auto& c : info.counters)
    if (c.count > 0) findings.push_back(finding(c.severity, c.title, c.detail, c.fix));
  if (info.partial)
    findings.push_back(
        finding("info", words.incomplete.title, words.incomplete.detail, words.incomplete.fix));

  // Counts cut short by the time limit are lower bounds; a source other than the usual log is
  // named after them.
  std::string summary = std::string(info.partial ? "at least " : "") + count(info.criticalEvents) +
                        " critical event(s), " + count(info.whea) + " " +
                        words.machineCheckSummary + ", " + count(info.diskErrors) +
                        " disk error(s)";
  if (!info.source.empty()) summary += " · " + info.source;
  return StageResult{"done", stabilityScore(info), std::move(summary), std::move(metrics),
                     std::move(findings)};
}

Result<StageResult> stageStability(App& app, std::stop_token,
                                   const StabilityStageOptions& options) {
  app.progress("stability", 15, "Reading critical system events from the last seven days");
  return stabilityResult(options.stability(), options.words);
}

}  // namespace tarvo
