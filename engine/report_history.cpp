/*
 * Lists, reads, compares and removes the reports saved in one folder. The listing and the single
 * read share readReportFile, which accepts a file only when its size, JSON, record and id all
 * check out, and entryOf condenses the result to a listing line. A comparison pairs stages by key,
 * metrics by label and position among equal labels, and findings one for one, then judges the
 * differences by each metric's direction. The encode functions turn these results into compact
 * JSON with a fixed member order. Removal works on file names alone and treats the upload receipt
 * apart from the report, since the receipt may still be needed.
 */
#include "engine/report_history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "engine/records_decode.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

constexpr std::string_view kPrefix = "deep-scan-";
constexpr std::string_view kSuffix = ".json";
// A receipt's name also ends in ".json", so the name checks have to exclude this longer suffix
// explicitly.
constexpr std::string_view kReceiptSuffix = ".upload.json";
// Far above a saved report (240 samples and every stage's texts stay well under 1 MiB); a
// larger file is not one the agent wrote, and reading it would only cost memory.
constexpr std::uintmax_t kMaxReportBytes = 8 * 1024 * 1024;

bool isUrlSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The id in a report file's name, or "" when the name is not "deep-scan-<id>.json" with an
// id of the report form (receipts and a write's temporary files are not).
std::string idOfFileName(const std::string& name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.ends_with(kReceiptSuffix))
    return "";
  // The length cannot go below zero: the prefix holds no "." and so cannot overlap the suffix. For
  // "deep-scan-AbC-_12345xy.json" it is 27 - 10 - 5 = 12. The bare name "deep-scan-.json" gives an
  // empty id, which is refused on the next line.
  std::string id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return isSavedReportId(id) ? id : "";
}

// Whether the name looks like a report file at all; those that are none are counted.
bool namedLikeReport(const std::string& name) {
  // The id is left unchecked on purpose of counting: "deep-scan-old.json" passes here, gets no id
  // from idOfFileName and is counted as skipped, while a receipt is passed over uncounted.
  return name.starts_with(kPrefix) && name.ends_with(kSuffix) && !name.ends_with(kReceiptSuffix);
}

// Absent and broken are kept apart for readSavedReport, which answers the first with no report and
// the second with an error. The listing counts both as skipped.
enum class ReadOutcome { absent, broken, report };

// Reads the report file `file` that should hold the report `id`.
ReadOutcome readReportFile(const fs::path& file, const std::string& id, SavedReport& out) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return ReadOutcome::absent;
  // Checked before opening, because a folder has no content to read and opening a pipe could
  // block.
  if (!fs::is_regular_file(status)) return ReadOutcome::broken;
  // The size is limited before the buffer is allocated, so a huge file costs no memory.
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxReportBytes) return ReadOutcome::broken;
  std::ifstream in(file, std::ios::binary);
  if (!in) return ReadOutcome::broken;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The file may have shrunk since its size was taken, so the text is cut to the bytes really
  // read. Bytes added in the meantime are not read.
  text.resize(static_cast<size_t>(in.gcount()));

  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return ReadOutcome::broken;
  Report report;
  // A returned value is an error here, so true means the record could not be decoded.
  if (decodeRecord(*parsed, report)) return ReadOutcome::broken;
  // A copied or renamed file still carries its old id and is refused, so one report cannot appear
  // under two ids. createdAt is required because the listing sorts by it.
  if (report.id != id || report.createdAt.empty()) return ReadOutcome::broken;
  // The output is filled only after every check has passed; on any other outcome it is left as the
  // caller gave it.
  out.text = std::move(text);
  out.report = std::move(report);
  return ReadOutcome::report;
}

ReportEntry entryOf(const Report& r) {
  ReportEntry e{.id = r.id,
                .createdAt = r.createdAt,
                .durationMs = r.durationMs,
                .grade = r.overall.grade,
                .percent = r.overall.percent,
                .targeted = false,
                .stages = {}};
  // A missing "targeted", or one that is not a boolean, leaves the flag false. The type is tested
  // first because get<bool> throws on other types.
  if (auto t = r.environment.find("targeted"); t != r.environment.end() && t->is_boolean())
    e.targeted = t->get<bool>();
  for (const Stage& s : r.stages) e.stages.push_back({s.key, s.status, s.score});
  return e;
}

// The ordered JSON type keeps members in the order they are inserted, so the order written here is
// the order in the output.
ordered entryJson(const ReportEntry& e) {
  ordered stages = ordered::array();
  for (const auto& s : e.stages)
    stages.push_back(ordered{{"key", s.key}, {"status", s.status}, {"score", s.score}});
  return ordered{{"id", e.id},
                 {"createdAt", e.createdAt},
                 {"durationMs", e.durationMs},
                 {"grade", e.grade},
                 {"percent", e.percent},
                 {"targeted", e.targeted},
                 {"stages", std::move(stages)}};
}

// Reports carry texts the machine gave; one that is not UTF-8 is written with U+FFFD.
std::string dumpCompact(const ordered& j) {
  // An indent of -1 selects the compact form, and false leaves non-ASCII characters unescaped. The
  // library's default error handler would throw on invalid UTF-8.
  return j.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// A metric's value as a number: the whole text a decimal number, or one followed by "%".
std::optional<double> plainNumber(std::string_view text) {
  // Only one trailing "%" is dropped: "97%" reads as 97, and "%" alone becomes empty and is no
  // number.
  if (text.ends_with("%")) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number has to reach the end of the text, so "12 ms" is refused although it starts with
  // one. from_chars ignores the locale, so the decimal separator is always a point.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string judge(double change, Direction direction) {
  // Tested before the direction, so an unchanged value is "same" even for a metric that cannot be
  // judged.
  if (change == 0) return "same";
  if (direction == Direction::none) return "";
  // A rise is good exactly when higher is better. A frame time up by 3.33 compares true with false
  // and is "worse"; down by 2 it compares false with false and is "better".
  return (change > 0) == (direction == Direction::higherIsBetter) ? "better" : "worse";
}

// An empty status counts as not run, just like "skipped" and "pending"; any other status, a
// failure included, counts as run.
bool ran(const std::string& status) {
  return !status.empty() && status != "skipped" && status != "pending";
}

// Metrics of two runs of one stage paired by label, the n-th "Adapter" with the n-th.
std::vector<MetricChange> pairMetrics(const std::vector<Metric>& before,
                                      const std::vector<Metric>& after) {
  std::vector<MetricChange> out;
  std::map<std::string, size_t> seen;  // label -> how many of `before` were paired
  // Counts n down only on entries whose label matches, since && skips the decrement otherwise.
  // With n = 1 the first "Adapter" lowers it to 0 and the second is returned; with too few matches
  // the result is null.
  auto nthOf = [](const std::vector<Metric>& list, const std::string& label,
                  size_t n) -> const Metric* {
    for (const Metric& m : list)
      if (m.label == label && n-- == 0) return &m;
    return nullptr;
  };
  for (const Metric& b : before) {
    // The old count is this metric's position among those with the same label, and after the loop
    // seen holds the totals for `before`.
    size_t n = seen[b.label]++;
    const Metric* a = nthOf(after, b.label, n);
    MetricChange c{.label = b.label,
                   .unit = b.unit.empty() && a ? a->unit : b.unit,
                   .before = b.value,
                   .after = a ? a->value : "",
                   .change = std::nullopt,
                   .verdict = ""};
    if (a) {
      auto x = plainNumber(b.value), y = plainNumber(a->value);
      // The units compared are the original ones, not the one shown in c.unit, which may be
      // borrowed from the newer metric. So 12 ms against 0.01 s gets neither a change nor a
      // verdict.
      if (x && y && (a->unit == b.unit)) {
        // The values carry a few decimals; the difference is kept free of binary noise
        // (412.3 to 420 is 7.7, not 7.699999999999989).
        c.change = std::round((*y - *x) * 1e6) / 1e6;
        c.verdict = judge(*c.change, metricDirection(b.label));
      }
    }
    out.push_back(std::move(c));
  }
  // The second pass adds metrics that only the newer report has. With two "Adapter" entries before
  // and three after, positions 0 and 1 are below the count of 2 and were paired; position 2
  // becomes a row with an empty `before`.
  std::map<std::string, size_t> seenAfter;
  for (const Metric& a : after) {
    size_t n = seenAfter[a.label]++;
    if (n < seen[a.label]) continue;  // paired above
    out.push_back({.label = a.label,
                   .unit = a.unit,
                   .before = "",
                   .after = a.value,
                   .change = std::nullopt,
                   .verdict = ""});
  }
  return out;
}

// Findings of `from` that `other` lacks, by stage, severity and title (their details carry
// figures that differ from run to run).
std::vector<FindingLine> findingsMissingIn(const Report& from, const Report& other) {
  auto lines = [](const Report& r) {
    std::vector<FindingLine> out;
    for (const Stage& s : r.stages)
      for (const Finding& f : s.findings) out.push_back({s.key, f.severity, f.title});
    return out;
  };
  // Acts as a difference that respects duplicates: each match is erased from remaining and so can
  // serve only once. Two "Hot" findings against one leave one "Hot" missing. The result keeps the
  // order of `from`.
  std::vector<FindingLine> remaining = lines(other), missing;
  for (FindingLine& f : lines(from)) {
    auto match = std::find_if(remaining.begin(), remaining.end(), [&](const FindingLine& o) {
      return o.stage == f.stage && o.severity == f.severity && o.title == f.title;
    });
    if (match != remaining.end())
      remaining.erase(match);
    else
      missing.push_back(std::move(f));
  }
  return missing;
}

}  // namespace

bool isSavedReportId(std::string_view text) {
  if (text.size() == 12 && std::all_of(text.begin(), text.end(), isUrlSafe)) return true;
  // all_of is true for an empty text, hence the separate check. Neither form admits ".", "/", "\"
  // or "%", so an accepted id cannot lead out of the folder.
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fs::path savedReportPath(const fs::path& folder, const std::string& id) {
  return folder / (std::string(kPrefix) + id + std::string(kSuffix));
}

ReportListing listReports(const fs::path& folder) {
  ReportListing listing;
  std::error_code ec;
  // A folder that cannot be opened sets ec, the loop does not run and the listing stays empty.
  fs::directory_iterator it(folder, ec), end;
  // increment(ec) is used because ++ would throw. An error midway ends the loop and keeps the
  // reports found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!namedLikeReport(name)) continue;
    const std::string id = idOfFileName(name);
    SavedReport saved;
    // An empty id ends the test early, so a file with an unusable name is never opened.
    if (id.empty() || readReportFile(it->path(), id, saved) != ReadOutcome::report) {
      ++listing.skipped;
      continue;
    }
    // Only the short entry is kept; the full text and record are dropped on each pass, so memory
    // does not grow with the size of the files.
    listing.reports.push_back(entryOf(saved.report));
  }
  std::sort(listing.reports.begin(), listing.reports.end(),
            [](const ReportEntry& a, const ReportEntry& b) {
              // createdAt is compared as text, which matches the order in time for stamps of one
              // fixed form such as "2026-12-14T15:30:48Z". The id settles ties, because a
              // directory is read in no particular order.
              return std::tie(a.createdAt, a.id) > std::tie(b.createdAt, b.id);
            });
  // Cut after sorting, so the oldest entries are the ones dropped. They are not added to skipped.
  if (listing.reports.size() > kMaxListedReports) listing.reports.resize(kMaxListedReports);
  return listing;
}

std::string encodeListing(const ReportListing& listing) {
  ordered reports = ordered::array();
  for (const auto& e : listing.reports) reports.push_back(entryJson(e));
  return dumpCompact(ordered{{"reports", std::move(reports)}, {"skipped", listing.skipped}});
}

Result<std::optional<SavedReport>> readSavedReport(const fs::path& folder, const std::string& id) {
  // Refused before a path is built, so an arbitrary text from a caller never reaches the file
  // system.
  if (!isSavedReportId(id)) return std::nullopt;
  SavedReport saved;
  switch (readReportFile(savedReportPath(folder, id), id, saved)) {
    case ReadOutcome::absent:
      return std::nullopt;
    case ReadOutcome::broken:
      return fail("the file of report " + id + " holds no readable report");
    case ReadOutcome::report:
      break;
  }
  return std::optional<SavedReport>(std::move(saved));
}

Direction metricDirection(std::string_view label) {
  using enum Direction;
  // The stages' own metric labels; each names its unit in the comment.
  static const std::map<std::string_view, Direction> kTable = {
      {"Single-core", higherIsBetter},           // Mops/s
      {"All-core", higherIsBetter},              // Mops/s
      {"Stress first", higherIsBetter},          // Mops/s
      {"Stress last", higherIsBetter},           // Mops/s
      {"Retention", higherIsBetter},             // %
      {"CPU retention", higherIsBetter},         // %
      {"Peak temperature", lowerIsBetter},       // °C
      {"Sequential bandwidth", higherIsBetter},  // GB/s
      {"Random latency", lowerIsBetter},         // ns/access
      {"Verification errors", lowerIsBetter},    // count
      {"Sequential write", higherIsBetter},      // MB/s
      {"Sequential read", higherIsBetter},       // MB/s
      {"Random 4K read", higherIsBetter},        // IOPS
      {"Random 4K write", higherIsBetter},       // IOPS
      {"GPU render", higherIsBetter},            // fps
      {"Present rate", higherIsBetter},          // fps
      {"Frame time", lowerIsBetter},             // ms
      {"Frame jitter", lowerIsBetter},           // ms
      {"95th percentile", lowerIsBetter},        // ms
      {"Frame rate", higherIsBetter},            // fps
      {"Jitter", lowerIsBetter},                 // ms
      {"Download", higherIsBetter},              // Mbps
      {"Upload", higherIsBetter},                // Mbps
      {"Latency", lowerIsBetter},                // ms
      {"Battery health", higherIsBetter},        // %
      {"Full charge", higherIsBetter},           // Wh
      {"Critical events", lowerIsBetter},        // count
      {"Disk errors", lowerIsBetter},            // count
      {"Warnings", lowerIsBetter},               // count
  };
  // The match is exact, including case. A metric whose label has no row above still gets its
  // change computed, but no verdict unless the change is zero.
  auto it = kTable.find(label);
  return it == kTable.end() ? none : it->second;
}

Comparison compareReports(const Report& before, const Report& after) {
  // The same helper gives both lists with its arguments swapped: what the older report lacks has
  // appeared, and what the newer one lacks is gone.
  Comparison c{.before = entryOf(before),
               .after = entryOf(after),
               .stages = {},
               .appeared = findingsMissingIn(after, before),
               .gone = findingsMissingIn(before, after)};
  // entryOf fills in the stage lines too; they are dropped because c.stages holds both sides of
  // each stage.
  c.before.stages.clear();
  c.after.stages.clear();
  // In the newer report's order; a stage only the older one has comes after.
  std::vector<std::string> keys;
  for (const Stage& s : after.stages) keys.push_back(s.key);
  for (const Stage& s : before.stages)
    if (std::find(keys.begin(), keys.end(), s.key) == keys.end()) keys.push_back(s.key);
  auto stageOf = [](const Report& r, const std::string& key) -> const Stage* {
    for (const Stage& s : r.stages)
      if (s.key == key) return &s;
    return nullptr;
  };
  // Stands in for a stage that one report does not have, so the code below needs no null checks.
  // It is static, so the references to it stay valid.
  static const Stage kAbsent{};
  for (const std::string& key : keys) {
    const Stage* b = stageOf(before, key);
    const Stage* a = stageOf(after, key);
    const Stage& sb = b ? *b : kAbsent;
    const Stage& sa = a ? *a : kAbsent;
    // A stage that ran in neither report has nothing to compare and gets no row.
    if (!ran(sb.status) && !ran(sa.status)) continue;
    StageChange change{.key = key,
                       .label = a ? sa.label : sb.label,
                       .statusBefore = sb.status,
                       .statusAfter = sa.status,
                       .scoreBefore = sb.score,
                       .scoreAfter = sa.score,
                       .verdict = "",
                       .metrics = pairMetrics(sb.metrics, sa.metrics)};
    // Scores are judged only when both runs count. Otherwise a stage skipped the second time, with
    // a score of 0 after 80, would be called worse. From 80 to 55 the difference is -25, which is
    // "worse".
    if (ran(sb.status) && ran(sa.status))
      change.verdict = judge(static_cast<double>(sa.score - sb.score), Direction::higherIsBetter);
    c.stages.push_back(std::move(change));
  }
  return c;
}

std::string encodeComparison(const Comparison& c) {
  // The heads leave out durationMs and the stage lines that the listing has.
  auto head = [](const ReportEntry& e) {
    return ordered{{"id", e.id},
                   {"createdAt", e.createdAt},
                   {"grade", e.grade},
                   {"percent", e.percent},
                   {"targeted", e.targeted}};
  };
  auto findings = [](const std::vector<FindingLine>& list) {
    ordered out = ordered::array();
    for (const auto& f : list)
      out.push_back(ordered{{"stage", f.stage}, {"severity", f.severity}, {"title", f.title}});
    return out;
  };
  ordered stages = ordered::array();
  for (const StageChange& s : c.stages) {
    ordered metrics = ordered::array();
    for (const MetricChange& m : s.metrics) {
      ordered j{{"label", m.label}, {"unit", m.unit}, {"before", m.before}, {"after", m.after}};
      // Left out rather than written as null, so a reader has to test whether the member is there.
      if (m.change) j["change"] = *m.change;
      j["verdict"] = m.verdict;
      metrics.push_back(std::move(j));
    }
    stages.push_back(ordered{{"key", s.key},
                             {"label", s.label},
                             {"statusBefore", s.statusBefore},
                             {"statusAfter", s.statusAfter},
                             {"scoreBefore", s.scoreBefore},
                             {"scoreAfter", s.scoreAfter},
                             {"verdict", s.verdict},
                             {"metrics", std::move(metrics)}});
  }
  return dumpCompact(ordered{{"before", head(c.before)},
                             {"after", head(c.after)},
                             {"stages", std::move(stages)},
                             {"appeared", findings(c.appeared)},
                             {"gone", findings(c.gone)}});
}

Result<RemovedReport> removeSavedReport(const fs::path& folder, const std::string& id) {
  RemovedReport removed;
  const fs::path file = savedReportPath(folder, id);
  removed.receiptFile = uploadReceiptPath(file, id);
  std::error_code ec;
  // remove returns false both for a missing file and for a failure; only ec tells them apart, so a
  // missing report is no error.
  if (fs::remove(file, ec)) removed.found = true;
  // Stopping here leaves the receipt untouched, so the whole removal can be repeated.
  if (ec) return fail("delete " + file.string() + ": " + ec.message());

  // Looked at even when the report file was already gone, so a later call still finds the upload
  // whose removal did not succeed.
  if (fs::exists(removed.receiptFile, ec)) {
    removed.found = true;
    std::optional<UploadReceipt> receipt = readUploadReceipt(removed.receiptFile);
    // A receipt that cannot be read or holds no token is of no further use and is deleted in the
    // other branch. If it has vanished by then, ec stays clear and that is accepted.
    if (receipt && !receipt->deleteToken.empty()) {
      removed.upload = std::move(receipt);
    } else if (!fs::remove(removed.receiptFile, ec) && ec) {
      return fail("delete " + removed.receiptFile.string() + ": " + ec.message());
    }
  }
  return removed;
}

}  // namespace tarvo
