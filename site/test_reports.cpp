#include "site/test_reports.h"

#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "site/report_check.h"
#include "site/site_routes.h"

namespace tarvo::testing {

Report agentReport(const std::string& summary) {
  Report r;
  r.id = "abcdefghijkl";
  r.createdAt = "2026-12-14T15:30:48Z";
  r.durationMs = 61500;
  r.platform = "Windows amd64";
  r.hostname = "DESK-01";
  r.overall = {.percent = 87, .grade = "A", .verdict = "Healthy machine.", .pass = true};
  r.stages = stageDefs();
  r.stages[1].status = "done";
  r.stages[1].score = 91;
  r.stages[1].summary = summary;
  r.system = Json{{"cpu", "Ryzen 7"}};
  return r;
}

namespace {

// Texts the page pays most for: "'" becomes five bytes there, and costs one in the JSON.
std::string costlyText(size_t n) {
  std::string t;
  while (t.size() < n) t += "'<";
  t.resize(n);
  return t;
}

// Every list at its limit, texts of about `unit` bytes.
Report fullReport(size_t unit) {
  using L = ReportLimits;
  Report r = agentReport(costlyText(unit));
  r.findings.clear();
  for (Stage& s : r.stages) {
    s.status = "warn";
    s.summary = costlyText(unit);
    for (size_t i = 0; i < L::kMetricsPerStage; ++i)
      s.metrics.push_back(metricUnit(costlyText(unit), costlyText(unit / 2 + 1), "MB/s"));
    for (size_t i = 0; i < L::kFindingsPerStage; ++i)
      s.findings.push_back(
          finding("warn", costlyText(unit), costlyText(unit), costlyText(unit / 2 + 1)));
    r.findings.insert(r.findings.end(), s.findings.begin(), s.findings.end());
  }
  for (size_t i = 0; i < L::kSamples; ++i)
    r.samples.push_back({.t = static_cast<double>(i) / 2, .cpu = 99.5, .temp = 71, .label = "cpu"});
  return r;
}

}  // namespace

std::string maximalReport() {
  // The size grows with `unit` in steps of a few tens of KiB: take the largest that fits.
  size_t fits = 1, over = 1000;
  std::string best = encodeCompact(fullReport(fits)).value();
  while (over - fits > 1) {
    size_t mid = (fits + over) / 2;
    std::string json = encodeCompact(fullReport(mid)).value();
    if (json.size() > kReportLimit) {
      over = mid;
    } else {
      fits = mid;
      best = std::move(json);
    }
  }
  return best;
}

}  // namespace tarvo::testing
