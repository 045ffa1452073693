#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "probes/linux/collectors.h"
#include "probes/linux/journal_message.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// As long as the Windows event log query may take.
constexpr auto kJournalLimit = std::chrono::seconds(45);
// Bounds the output (and so the memory) of a journal flooded with errors: at about 400 bytes
// an entry this is some 20 MB. The counts then cover the entries read.
constexpr const char* kMaxEntries = "50000";

// journalctl exits with status 0 and simply shows less when the user may not read the system
// journal; these notices, on standard error, are the only sign.
std::optional<std::string> unreadableJournal(std::string_view output) {
  if (output.find("You are currently not seeing messages from") != std::string_view::npos ||
      output.find("No journal files were opened due to insufficient permissions") !=
          std::string_view::npos)
    return "system journal: not readable by this user (root and the systemd-journal and adm "
           "groups may read it)";
  return std::nullopt;
}

// Whether journald keeps any journal file, persistent or in /run. Without one journalctl
// prints nothing and exits with status 0, which must not pass for a quiet week. The folders
// can be listed by anyone, whoever may read the files.
bool hasJournalFiles(const std::filesystem::path& root) {
  for (std::string dir : {"var/log/journal", "run/log/journal"})
    for (const auto& machine : kernelFolderEntries(root, dir))
      for (const auto& file : kernelFolderEntries(root, dir + "/" + machine))
        if (file.ends_with(".journal") || file.ends_with(".journal~")) return true;
  return false;
}

std::string text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // journalctl writes a field that is not valid UTF-8 text as a list of its bytes.
  std::string bytes;
  if (it->is_array())
    for (const auto& b : *it)
      if (b.is_number_unsigned()) bytes += static_cast<char>(b.get<unsigned>());
  return bytes;
}

void countEntry(const nlohmann::json& entry, StabilityInfo& s,
                std::map<std::string, int64_t>& bySource) {
  // Every journal field is text, the priority included ("3").
  std::string priority = text(entry, "PRIORITY");
  if (priority.size() != 1 || priority[0] < '0' || priority[0] > '3') return;
  if (priority[0] <= '2') {
    ++s.criticalEvents;  // emerg, alert, crit
  } else {
    ++s.warnings;  // err: the record's "warnings" holds the Error level
  }

  bool kernel = text(entry, "_TRANSPORT") == "kernel";
  std::string source = text(entry, "SYSLOG_IDENTIFIER");
  if (source.empty()) source = text(entry, "_COMM");
  if (source.empty()) source = kernel ? "kernel" : "unknown";
  ++bySource[source];

  // Only kernel messages are classified (and for machine checks the daemons that decode them),
  // so that an application that prints "Oops" or "I/O error" about its own affairs is not taken
  // for a crash or a failing disk.
  bool decoder = source == "mcelog" || source == "rasdaemon";
  if (!kernel && !decoder) return;
  JournalMessageKinds kinds = classifyJournalMessage(text(entry, "MESSAGE"));
  if (kinds.machineCheck) ++s.whea;
  if (kernel && kinds.diskError) ++s.diskErrors;
  if (kernel && kinds.kernelCrash) ++s.bugChecks;
}

// Up to five "source: count" texts, busiest first, ties by name.
std::vector<std::string> topSources(const std::map<std::string, int64_t>& bySource) {
  std::vector<std::pair<std::string, int64_t>> sorted(bySource.begin(), bySource.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (size_t i = 0; i < sorted.size() && i < 5; ++i)
    out.push_back(sorted[i].first + ": " + std::to_string(sorted[i].second));
  return out;
}

}  // namespace

StabilityInfo collectStabilityInfoLinux(const std::filesystem::path& root) {
  StabilityInfo s;
  auto unavailable = [&](const std::string& reason) {
    s.topIssues.push_back("Event log unavailable: " + reason);
    return s;
  };

  if (!hasJournalFiles(root)) return unavailable("system journal: none on this machine");
  auto run = runProcess(kJournalLimit, "journalctl",
                        {"-o", "json", "--since", "7 days ago", "-p", "0..3", "-n", kMaxEntries,
                         "--output-fields=PRIORITY,SYSLOG_IDENTIFIER,_COMM,MESSAGE,_TRANSPORT"});
  // Checked before the exit status: a user without any readable journal file gets status 1.
  if (auto reason = unreadableJournal(run.output)) return unavailable(*reason);
  if (run.error) {
    std::string reason = "system journal: " + run.error->message;
    if (run.error->message.starts_with("exit status")) {
      reason = "system journal: journalctl " + run.error->message;
      if (auto first = run.output.substr(0, run.output.find('\n')); !first.empty())
        reason += ": " + first;
    }
    return unavailable(reason);
  }

  std::map<std::string, int64_t> bySource;
  std::string_view rest(run.output);
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    // Notices share the stream with the entries, one object a line.
    if (!line.starts_with("{")) continue;
    auto entry = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (entry.is_object()) countEntry(entry, s, bySource);
  }
  s.topIssues = topSources(bySource);
  s.available = true;
  return s;
}

}  // namespace tarvo
