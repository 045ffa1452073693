// The history command: the reports this machine has saved, as a table or JSON, and two of
// them side by side. It reads the report folder only; it starts no scan and no server.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/commands.h"
#include "agent/console_text.h"
#include "agent/history_text.h"
#include "engine/flag_set.h"
#include "engine/report_file.h"
#include "engine/report_history.h"
#include "platform/console.h"

namespace tarvo {
namespace {

constexpr int kReadFailed = 1;  // the folder or a report could not be read
constexpr int kUsage = 2;

int failWith(const std::string& message) {
  std::fputs(("tarvo-deep-scan: " + message + "\n").c_str(), stderr);
  return kReadFailed;
}

// One report id in 64 begins with "-", which the option parser would take for an option. No
// option of this command has the form of an id, so such an argument (unless it is the value of
// -compare) is moved behind a "--", where it stays an argument.
std::vector<std::string> idsAsArguments(const std::vector<std::string>& args) {
  std::vector<std::string> options, ids;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-compare" || arg == "--compare") && i + 1 < args.size()) {
      options.push_back(arg);
      options.push_back(args[++i]);
    } else if (arg.starts_with('-') && isSavedReportId(arg)) {
      ids.push_back(arg);
    } else {
      options.push_back(arg);
    }
  }
  if (ids.empty()) return args;
  if (std::find(options.begin(), options.end(), "--") == options.end()) options.push_back("--");
  options.insert(options.end(), ids.begin(), ids.end());
  return options;
}

// The report `id`, or why there is none.
[[nodiscard]] Result<Report> savedReport(const std::filesystem::path& folder,
                                         const std::string& id) {
  if (!isSavedReportId(id)) return fail("\"" + id + "\" is not a report id");
  auto saved = readSavedReport(folder, id);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return fail("no saved report " + id);
  return std::move((*saved)->report);
}

}  // namespace

int historyCommand(const CommandContext& context) {
  bool json = false;
  std::string compare;
  FlagSet flags(context.program + " history");
  flags.flag("json", json, "print JSON instead of a table");
  flags.text("compare", compare,
             "compare the report with this id to the one named after it (-compare ID1 ID2)");
  FlagSet::Outcome parsed = flags.parse(idsAsArguments(context.args));
  if (parsed.run) {
    const size_t want = compare.empty() ? 0 : 1;
    if (parsed.rest.size() != want) {
      parsed.exitStatus = kUsage;
      parsed.message =
          (parsed.rest.size() > want ? "unexpected argument \"" + parsed.rest[want] + "\"\n"
                                     : std::string("-compare needs two report ids\n")) +
          flags.usage();
      parsed.run = false;
    }
  }
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  if (json) setBinaryStdout();
  useUtf8Console();

  auto folder = machineReportFolder();
  if (!folder) return failWith("no report folder: " + folder.error().message);

  if (compare.empty()) {
    ReportListing listing = listReports(*folder);
    writeOut(json ? encodeListing(listing) + "\n" : historyTable(listing, folder->string()));
    return 0;
  }
  auto before = savedReport(*folder, compare);
  if (!before) return failWith(before.error().message);
  auto after = savedReport(*folder, parsed.rest.front());
  if (!after) return failWith(after.error().message);
  Comparison comparison = compareReports(*before, *after);
  writeOut(json ? encodeComparison(comparison) + "\n" : comparisonTable(comparison));
  return 0;
}

}  // namespace tarvo
