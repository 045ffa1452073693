/*
 * Turns a report listing or a comparison of two reports into plain text tables. Both table
 * functions first collect rows of finished cells, then hand them to one layout helper that
 * measures the columns and pads them. Machine texts go through printable() before they become
 * cells, so a line break in a name cannot split a row and the widths match what is shown. Nothing
 * is printed here; the caller gets a string.
 */
#include "agent/history_text.h"

#include <algorithm>
#include <vector>

#include "agent/console_text.h"
#include "base/text_format.h"

namespace tarvo {
namespace {

using Row = std::vector<std::string>;

// Rows as columns two blanks apart, each cell padded to its column's width; the last cell of a
// row is not padded.
std::string columns(const std::vector<Row>& rows) {
  std::vector<size_t> widths;
  for (const Row& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      // Rows may differ in length, so the width list grows with the longest one.
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], columnsOf(row[i]));
    }
  std::string out;
  for (const Row& row : rows) {
    // An empty last cell leaves the padding of the cell before it at the line's end, so trailing
    // blanks are cut.
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The width is the maximum over these same rows, so the subtraction cannot drop below zero.
      if (i + 1 < row.size()) line += std::string(widths[i] - columnsOf(row[i]) + 2, ' ');
    }
    while (line.ends_with(' ')) line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Minutes are not split into hours: 125000 ms gives "2:05" and 3725000 ms gives "62:05". Negative
// durations show as "0:00".
std::string durationText(int64_t ms) {
  const int64_t s = std::max<int64_t>(ms, 0) / 1000;
  return format("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

std::string headText(const ReportEntry& e) {
  return printable(e.id) + "  " + printable(e.createdAt) + "  " + printable(e.grade) + " " +
         std::to_string(e.percent) + "/100" + (e.targeted ? "  targeted" : "");
}

std::string withVerdict(const std::string& change, const std::string& verdict) {
  return verdict.empty() || verdict == "same" ? change : change + " " + verdict;
}

std::string findingLines(const char* heading, const std::vector<FindingLine>& list) {
  if (list.empty()) return "";
  std::vector<Row> rows;
  for (const auto& f : list)
    rows.push_back({"  " + printable(f.severity), printable(f.stage), printable(f.title)});
  return std::string(heading) + "\n" + columns(rows);
}

}  // namespace

std::string changeText(double change) {
  if (change == 0) return "0";
  // The zeros go first and the point after them: 12.5 goes from "+12.500000" to "+12.5", and 10
  // from "+10.000000" over "+10." to "+10", keeping its own zero.
  std::string text = format("%+.6f", change);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::string historyTable(const ReportListing& listing, const std::string& folder) {
  std::string out;
  if (listing.reports.empty()) {
    out = "No saved reports in " + printable(folder) + "\n";
  } else {
    std::vector<Row> rows = {{"ID", "CREATED", "GRADE", "SCORE", "TIME", "SCAN"}};
    for (const ReportEntry& e : listing.reports)
      rows.push_back({printable(e.id), printable(e.createdAt), printable(e.grade),
                      std::to_string(e.percent), durationText(e.durationMs),
                      e.targeted ? "targeted" : "full"});
    out = columns(rows);
  }
  if (listing.skipped > 0)
    out += format("Skipped %lld file(s) that hold no report\n",
                  static_cast<long long>(listing.skipped));
  return out;
}

std::string comparisonTable(const Comparison& c) {
  std::string out = "Before: " + headText(c.before) + "\nAfter:  " + headText(c.after) + "\n\n";
  // Stages and their metrics share one table so that their values line up; a stage row leaves the
  // unit blank.
  std::vector<Row> rows = {{"STAGE", "BEFORE", "AFTER", "UNIT", "CHANGE"}};
  for (const StageChange& s : c.stages) {
    // A stage without a result shows a dash, so its stored number is not read as a real score.
    auto score = [](const std::string& status, int64_t value) {
      return status == "skipped" || status == "pending" || status.empty() ? "—"
                                                                          : std::to_string(value);
    };
    std::string change =
        s.verdict.empty()
            ? ""
            : withVerdict(changeText(static_cast<double>(s.scoreAfter - s.scoreBefore)), s.verdict);
    rows.push_back({printable(s.label.empty() ? s.key : s.label),
                    score(s.statusBefore, s.scoreBefore), score(s.statusAfter, s.scoreAfter), "",
                    change});
    for (const MetricChange& m : s.metrics)
      rows.push_back({"  " + printable(m.label), m.before.empty() ? "—" : printable(m.before),
                      m.after.empty() ? "—" : printable(m.after), printable(m.unit),
                      m.change ? withVerdict(changeText(*m.change), m.verdict) : ""});
  }
  out += columns(rows);
  // Each findings list is laid out apart, with its own column widths, and an empty list drops its
  // heading too.
  std::string findings = findingLines("Findings that appeared:", c.appeared) +
                         findingLines("Findings that went away:", c.gone);
  if (!findings.empty()) out += "\n" + findings;
  return out;
}

}  // namespace tarvo
