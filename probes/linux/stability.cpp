#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "platform/process.h"
#include "probes/linux/collectors.h"
#include "probes/linux/event_tally.h"
#include "probes/linux/kernel_counters.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/kernel_log.h"

namespace tarvo {
namespace {

// Longer lines are counted from their first bytes only; journalctl already prints a field over
// 4 KiB as null unless told otherwise, so only a stranger's output gets near this.
constexpr size_t kMaxJournalLine = 64 * 1024;
// Bounds the notice kept for an error message.
constexpr size_t kMaxNotice = 300;

const std::string kUnreadable =
    "system journal: not readable by this user (root and the systemd-journal and adm groups may "
    "read it)";

// journalctl exits with status 0 and simply shows less when the user may not read the system
// journal; these notices, on standard error, are the only sign.
bool unreadableNotice(std::string_view line) {
  return line.find("You are currently not seeing messages from") != std::string_view::npos ||
         line.find("No journal files were opened due to insufficient permissions") !=
             std::string_view::npos;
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

// The text value of `"key":"` in an entry's raw line, up to its closing quote; for lines that
// are cut short or do not parse.
std::string_view rawField(std::string_view line, std::string_view key) {
  std::string needle = "\"" + std::string(key) + "\":\"";
  size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + needle.size());
  return rest.substr(0, rest.find('"'));
}

// Counts journalctl's JSON output one line at a time.
struct JournalLines {
  EventTally tally;
  bool unreadable = false;
  std::string firstNotice;

  void take(std::string_view line, bool cut) {
    // Notices share the stream with the entries, one object a line.
    if (!line.starts_with("{")) {
      if (unreadableNotice(line)) unreadable = true;
      if (firstNotice.empty()) firstNotice = trimSpace(std::string(line.substr(0, kMaxNotice)));
      return;
    }
    auto entry =
        cut ? nlohmann::json() : nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (entry.is_object()) {
      // Every journal field is text, the priority included ("3").
      std::string priority = text(entry, "PRIORITY");
      std::string source = text(entry, "SYSLOG_IDENTIFIER");
      if (source.empty()) source = text(entry, "_COMM");
      if (priority.size() == 1)
        tally.add(priority[0] - '0', source, text(entry, "_TRANSPORT") == "kernel",
                  text(entry, "MESSAGE"));
      return;
    }
    // An entry too long to keep, or one that does not parse, still counts at its level; its
    // message is not classified. Without a readable level it counts at the Error level, the
    // least that the query's filter lets through.
    std::string_view priority = rawField(line, "PRIORITY");
    std::string_view source = rawField(line, "SYSLOG_IDENTIFIER");
    tally.add(priority.size() == 1 ? priority[0] - '0' : 3, source,
              rawField(line, "_TRANSPORT") == "kernel", {});
  }
};

// Counts the week's entries of priority 0..3 into `s`, or says why the journal could not be
// read. A run that reaches `limit` keeps what it counted, marked partial.
std::optional<std::string> readJournal(std::chrono::milliseconds limit, StabilityInfo& s,
                                       int64_t& oomKills) {
  JournalLines lines;
  ProcessEnd end = streamProcessLines(
      limit, "journalctl",
      {"-o", "json", "--since", "7 days ago", "-p", "0..3",
       "--output-fields=PRIORITY,SYSLOG_IDENTIFIER,_COMM,MESSAGE,_TRANSPORT"},
      kMaxJournalLine, [&](std::string_view line, bool cut) { lines.take(line, cut); });
  // Checked before the exit status: a user without any readable journal file gets status 1.
  if (lines.unreadable) return kUnreadable;
  if (end.error && !end.timedOut) {
    if (!end.error->message.starts_with("exit status"))
      return "system journal: " + end.error->message;
    std::string reason = "system journal: journalctl " + end.error->message;
    if (!lines.firstNotice.empty()) reason += ": " + lines.firstNotice;
    return reason;
  }
  lines.tally.fill(s);
  s.partial = end.timedOut;
  oomKills = lines.tally.oomKills();
  return std::nullopt;
}

StabilityCounter oomCounter(int64_t kills, const char* span) {
  return {kills,
          CounterWeight::error,
          "warn",
          "Processes were killed for lack of memory",
          format("%lld process(es) were ended by the kernel's out-of-memory killer %s.",
                 static_cast<long long>(kills), span),
          "Close memory-hungry programs, add swap, or install more memory."};
}

}  // namespace

StabilityInfo collectStabilityInfoLinux(const std::filesystem::path& root,
                                        std::chrono::milliseconds limit) {
  StabilityInfo s;
  int64_t oomKills = 0;
  const char* span = "in the last seven days";

  std::optional<std::string> journalFailure =
      hasJournalFiles(root) ? readJournal(limit, s, oomKills)
                            : std::optional<std::string>("system journal: none on this machine");
  if (journalFailure) {
    // No journal to read: the kernel's own ring buffer still holds its messages since boot.
    s = StabilityInfo{};
    EventTally tally;
    auto ring = readKernelLog(root, limit, tally);
    if (!ring) {
      s.topIssues.push_back("Event log unavailable: " + *journalFailure + "; " + ring.error());
      return s;
    }
    tally.fill(s);
    s.partial = ring->partial;
    s.source = "kernel log since boot";
    oomKills = tally.oomKills();
    span = "since boot";
  }

  s.available = true;
  s.counters = kernelCounters(root);
  if (oomKills > 0) s.counters.push_back(oomCounter(oomKills, span));
  return s;
}

}  // namespace tarvo
