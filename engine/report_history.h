#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/records.h"
#include "engine/upload_receipt.h"

// The machine's saved reports read back: the listing, one report, two side by side, and the
// removal of one. The agent's routes and the history command both use these, so the page and
// the command line show the same history.
//
// Every function here takes the report folder and touches only files named
// "deep-scan-<id>.json" (and a report's receipt) inside it. An id reaches a path only after
// isSavedReportId has accepted it. Nothing here holds state; any thread may call any function.
namespace tarvo {

// The listing holds at most this many reports, the newest.
constexpr size_t kMaxListedReports = 200;

// Whether a text has the form of a report id the agent makes: 12 characters of URL-safe
// base64, or the decimal clock reading (up to 20 digits) used when the system gave no random
// bytes. No other text names a report, so no other text can become part of a path.
bool isSavedReportId(std::string_view text);

// The file of the report `id` in `folder`. `id` must have passed isSavedReportId.
std::filesystem::path savedReportPath(const std::filesystem::path& folder, const std::string& id);

// One line of the listing.
struct ReportEntry {
  std::string id;
  std::string createdAt;
  int64_t durationMs = 0;
  std::string grade;
  int64_t percent = 0;
  bool targeted = false;
  struct StageLine {
    std::string key, status;
    int64_t score = 0;
  };
  std::vector<StageLine> stages;
};

struct ReportListing {
  std::vector<ReportEntry> reports;  // newest first, at most kMaxListedReports
  int64_t skipped = 0;               // files named like reports that are none
};

// The reports in `folder`, newest first by createdAt (then by id). A file named like a report
// that cannot be read, is larger than a report can be, is not JSON, is no report or names
// another id than its file name is counted in `skipped`. A folder that does not exist lists
// nothing.
ReportListing listReports(const std::filesystem::path& folder);

// {"reports":[{"id","createdAt","durationMs","grade","percent","targeted","stages":[{"key",
// "status","score"}]}],"skipped":N}, compact.
std::string encodeListing(const ReportListing& listing);

// A saved report: its bytes as saved and the record they hold.
struct SavedReport {
  std::string text;
  Report report;
};

// The report `id` in `folder`: none when the id has not the form of one or no such file
// exists; an error when the file exists but cannot be read or holds no report of that id.
[[nodiscard]] Result<std::optional<SavedReport>> readSavedReport(
    const std::filesystem::path& folder, const std::string& id);

// Which way a metric improves.
enum class Direction { none, higherIsBetter, lowerIsBetter };

// The direction of a metric by its label ("Single-core" Mops/s higher, "Latency" ms lower);
// none for a label the table does not know, and for readings that are neither better nor
// worse (a mode, a name, a count of devices).
Direction metricDirection(std::string_view label);

// Two reports side by side: `before` is the older one as the caller names it.
struct MetricChange {
  std::string label, unit;
  std::string before, after;     // the values as shown; "" when that report has no such metric
  std::optional<double> change;  // after - before, when both are plain numbers
  std::string verdict;           // "better", "worse", "same", or "" when it cannot be judged
};
struct StageChange {
  std::string key, label;
  std::string statusBefore, statusAfter;
  int64_t scoreBefore = 0, scoreAfter = 0;
  std::string verdict;  // by score; "" when the stage did not run in both
  std::vector<MetricChange> metrics;
};
struct FindingLine {
  std::string stage, severity, title;
};
struct Comparison {
  ReportEntry before, after;
  std::vector<StageChange> stages;  // those that ran in at least one of the two
  std::vector<FindingLine> appeared, gone;
};

Comparison compareReports(const Report& before, const Report& after);

// The comparison as compact JSON: {"before":{"id","createdAt","grade","percent"},"after":{...},
// "stages":[{"key","label","statusBefore","statusAfter","scoreBefore","scoreAfter","verdict",
// "metrics":[{"label","unit","before","after","change","verdict"}]}],"appeared":[{"stage",
// "severity","title"}],"gone":[...]}; "change" is omitted when it cannot be computed.
std::string encodeComparison(const Comparison& comparison);

// What removing a saved report found.
struct RemovedReport {
  bool found = false;  // the report file or its receipt was there
  // The upload the receipt beside the report names, when the receipt holds a token that
  // removes it from the site; the receipt file is then left in place for the caller, who
  // deletes it once the site has removed the upload, so a failed removal can be tried again.
  std::optional<UploadReceipt> upload;
  std::filesystem::path receiptFile;
};

// Removes the report `id` from `folder`, and its receipt unless that still holds a removal
// token. `id` must have passed isSavedReportId. Finding neither file is no error.
[[nodiscard]] Result<RemovedReport> removeSavedReport(const std::filesystem::path& folder,
                                                      const std::string& id);

}  // namespace tarvo
