/*
 * Compares whole summaries, blanks and line breaks included, for a failing and a passing report.
 * The second case alters the first report instead of building a new one, so its stages carry over.
 */
#include "agent/scan_summary.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

Stage stage(std::string key, std::string status, int64_t score, std::string summary) {
  Stage s;
  s.key = std::move(key);
  s.status = std::move(status);
  s.score = score;
  s.summary = std::move(summary);
  return s;
}

TEST(ScanSummary, GradeStagesRunFindingsAndPath) {
  Report report;
  report.overall = {69, "D", "Marginal — investigate the low-scoring components", false};
  // cpu is in the report but not in the set of keys run, so the text must not show it.
  report.stages = {
      stage("inventory", "done", 100, "LAPTOP · 16 GB"),
      stage("cpu", "skipped", 0, "Not selected for this run."),
      stage("stability", "done", 69, "7 errors\r\n\x1b[31m"),
  };
  // The second finding has neither detail nor fix, so its title ends the line with no colon and no
  // "Fix:" line.
  report.findings = {{"warn", "Hardware errors in the system log", "7 events", "Check the disk"},
                     {"info", "Pending reboot", "", ""}};
  // The CR, LF and escape byte in stability's summary each become one blank, which keeps the row
  // on one line.
  EXPECT_EQ(summaryText(report, {"inventory", "stability"}, "/home/u/TarvoPC/deep-scan-x.json"),
            "Grade D · 69/100 · Marginal — investigate the low-scoring components\n"
            "Below the pass mark\n"
            "\n"
            "Stages:\n"
            "  inventory  done    100  LAPTOP · 16 GB\n"
            "  stability  done     69  7 errors   [31m\n"
            "\n"
            "Findings:\n"
            "  [warn] Hardware errors in the system log: 7 events\n"
            "    Fix: Check the disk\n"
            "  [info] Pending reboot\n"
            "\n"
            "Report: /home/u/TarvoPC/deep-scan-x.json\n");

  report.overall = {95, "A+", "Excellent — no weak component found", true};
  report.findings.clear();
  // stability is still in the report but no longer in the set, so its row goes; the empty path
  // drops the "Report:" line and the blank line before it.
  EXPECT_EQ(summaryText(report, {"inventory"}, ""),
            "Grade A+ · 95/100 · Excellent — no weak component found\n"
            "Passed\n"
            "\n"
            "Stages:\n"
            "  inventory  done    100  LAPTOP · 16 GB\n"
            "\n"
            "Findings: none\n");
}

}  // namespace
}  // namespace tarvo
