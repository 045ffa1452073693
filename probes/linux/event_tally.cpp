/*
 * Turns a stream of log entries into running counts and writes them into a stability record. An
 * accepted entry raises one level count and one source count, then its message may raise the kind
 * counts. Filling a record only reads the counts, so it can be repeated between entries.
 */
#include "probes/linux/event_tally.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "probes/linux/journal_message.h"

namespace tarvo {

void EventTally::add(int priority, std::string_view source, bool kernel, std::string_view message) {
  if (priority < 0 || priority > 3) return;
  if (priority <= 2) {
    ++critical_;
  } else {
    ++errors_;
  }

  if (source.empty()) source = kernel ? "kernel" : "unknown";
  source = source.substr(0, kMaxSourceName);
  if (auto it = bySource_.find(source); it != bySource_.end()) {
    ++it->second;
  } else if (bySource_.size() < kMaxSources) {
    bySource_.emplace(source, 1);
  } else {
    // "other" is added on top of a full map, which can therefore reach 4097 names.
    ++bySource_["other"];
  }

  bool decoder = source == "mcelog" || source == "rasdaemon";
  if (!kernel && !decoder) return;
  JournalMessageKinds kinds = classifyJournalMessage(message);
  if (kinds.machineCheck) ++machineChecks_;
  // A decoder's message stops here, so it can raise only the machine-check count.
  if (!kernel) return;
  if (kinds.diskError) ++diskErrors_;
  if (kinds.kernelCrash) ++crashes_;
  if (kinds.oomKill) ++oomKills_;
}

void EventTally::fill(StabilityInfo& info) const {
  info.criticalEvents = critical_;
  info.warnings = errors_;  // the record's "warnings" holds the Error level
  info.whea = machineChecks_;
  info.diskErrors = diskErrors_;
  info.bugChecks = crashes_;

  std::vector<std::pair<std::string_view, int64_t>> sorted(bySource_.begin(), bySource_.end());
  // The map iterates in name order, and a stable sort keeps that order among equal counts.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  info.topIssues.clear();
  for (size_t i = 0; i < sorted.size() && i < 5; ++i)
    info.topIssues.push_back(std::string(sorted[i].first) + ": " +
                             std::to_string(sorted[i].second));
}

}  // namespace tarvo
