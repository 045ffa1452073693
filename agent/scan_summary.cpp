/*
 * Builds the closing text of a scan from its Report in one pass down the page: result, stages,
 * findings, report path. Stage rows are aligned in columns, which takes a first loop over the
 * stages to find the widest key.
 */
#include "agent/scan_summary.h"

#include <algorithm>

#include "agent/console_text.h"
#include "base/text_format.h"

namespace tarvo {
namespace {

// `text` followed by blanks up to `width` characters.
std::string padded(const std::string& text, size_t width) {
  // Width is counted in columns, not bytes, and a text already wide enough is returned uncut.
  size_t n = columnsOf(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace

std::string summaryText(const Report& report, const std::set<std::string>& ran,
                        const std::string& reportPath) {
  const Score& o = report.overall;
  std::string out = format("Grade %s · %lld/100 · %s\n", printable(o.grade).c_str(),
                           static_cast<long long>(o.percent), printable(o.verdict).c_str());
  // The flag stored in the report decides this line; the percentage is not compared with a mark
  // here.
  out += o.pass ? "Passed\n" : "Below the pass mark\n";

  // Stages left out of the listing do not count, so a long unselected key cannot widen the column.
  size_t keyWidth = 0;
  for (const auto& stage : report.stages)
    if (ran.contains(stage.key)) keyWidth = std::max(keyWidth, columnsOf(printable(stage.key)));
  out += "\nStages:\n";
  for (const auto& stage : report.stages) {
    if (!ran.contains(stage.key)) continue;
    out +=
        "  " + padded(printable(stage.key), keyWidth) + "  " + padded(printable(stage.status), 7) +
        format(" %3lld  ", static_cast<long long>(stage.score)) + printable(stage.summary) + "\n";
  }

  out += "\nFindings:";
  if (report.findings.empty()) out += " none";
  out += "\n";
  for (const auto& f : report.findings) {
    out += "  [" + printable(f.severity) + "] " + printable(f.title);
    if (!f.detail.empty()) out += ": " + printable(f.detail);
    out += "\n";
    if (!f.fix.empty()) out += "    Fix: " + printable(f.fix) + "\n";
  }

  if (!reportPath.empty()) out += "\nReport: " + printable(reportPath) + "\n";
  return out;
}

}  // namespace tarvo
