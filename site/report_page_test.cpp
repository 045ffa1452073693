/*
 * Renders reports with reportPage and searches the resulting string for fragments that must or
 * must not occur. Most tests start from kReport, either as it is or as a copy with some members
 * replaced, so that each change can be traced to its place in the page. Together they cover the
 * wording and order of a normal report, the escaping of hostile text, input of the wrong shape,
 * and the policy that goes with the page.
 */
#include "site/report_page.h"

#include <gtest/gtest.h>

#include "site/embedded_style.h"

namespace tarvo {
namespace {

using nlohmann::json;

// Holds one finished and one skipped stage, so both forms are rendered. Its "id" differs from the
// ids the tests pass in, which lets the footer check tell the two apart.
const json kReport = json::parse(R"({
  "version": 1, "id": "abcdefghijkl", "createdAt": "2026-12-14T15:30:48Z", "durationMs": 61500,
  "hostname": "DESK-01", "os": "Microsoft Windows 11 Pro",
  "overall": {"percent": 87, "grade": "A", "verdict": "Healthy machine.", "pass": true},
  "stages": [
    {"key": "cpu", "label": "Processor", "icon": "▦", "status": "done", "score": 91,
     "summary": "12.0 Mops/s single · 96.0 Mops/s all",
     "metrics": [{"label": "Single-core", "value": "12.0", "unit": "Mops/s"},
                 {"label": "Threads", "value": "8"}],
     "findings": [{"severity": "warn", "title": "Throttling", "detail": "Dropped to 80 %.",
                   "fix": "Clean the fan."}]},
    {"key": "gpu", "label": "Graphics", "status": "skipped", "score": 0,
     "summary": "Not selected for this run.", "metrics": [], "findings": []}
  ],
  "system": {"cpu": "Ryzen 7", "ramGb": 32, "gpus": ["A", "B"]},
  "environment": {"agent": "tarvo-deep-scan", "agentVersion": "0.1.0+3-g1a2b3c4"}
})");

TEST(ReportPage, ShowsGradeStagesAndSystem) {
  // The finished stage scores 91, so a "0 / 100" in this page could only come from the skipped
  // one.
  std::string page = reportPage(kReport, "ID123");
  // Many fragments include their markup, so a match also shows which element holds the text. The
  // long line with the dots fixes the order and separators of the header's parts.
  for (const char* want :
       {"<div class=\"grade pass\">A</div>", "Healthy machine.",
        "87% · passed · DESK-01 · Microsoft Windows 11 Pro · 2026-12-14T15:30:48Z · 61.5 s",
        "<span>Processor</span>", "status-done\">done</span>", "91 / 100",
        "12.0 Mops/s single · 96.0 Mops/s all", "<dt>Single-core</dt><dd>12.0 Mops/s</dd>",
        "<dt>Threads</dt><dd>8</dd>",
        "<li class=\"warn\"><blockquote><strong>warn: Throttling</strong>",
        "<p>Dropped to 80 %.</p>", "<p class=\"fix\">Clean the fan.</p>", "<span>Graphics</span>",
        "Not selected for this run.", "<th>CPU</th><td>Ryzen 7</td>",
        "<th>Memory</th><td>32 GB</td>",
        "<th>Graphics</th><td><ul class=\"items\"><li>A</li><li>B</li></ul></td>",
        "Report ID123 · made by tarvo-deep-scan 0.1.0+3-g1a2b3c4</footer>",
        // The report's own words are quoted under the site's headings.
        "<p class=\"origin\">Uploaded report. Texts come from the uploader's machine.</p>",
        "<blockquote class=\"verdict\"><p>Healthy machine.</p></blockquote>",
        "<h3>Summary</h3><blockquote class=\"summary\"><p>12.0 Mops/s single",
        "<h3>Findings</h3><ul>"})
    EXPECT_NE(page.find(want), std::string::npos) << want;
  // A skipped stage shows no score; the style is the embedded one, inline.
  EXPECT_EQ(page.find("0 / 100"), std::string::npos);
  // Compared with its tags directly around it, because the hash in the policy holds only for
  // exactly this text.
  EXPECT_NE(page.find("<style>" + std::string(reportStyle()) + "</style>"), std::string::npos);
}

TEST(ReportPage, SystemRowsHaveWordsInTheAgentsOrder) {
  json report = kReport;
  // The keys are out of order on purpose, and the values take each path of a cell: nested list,
  // plain text, number with a unit, null, empty list and date object.
  report["system"] = json::parse(R"({
    "zeta": [1, {"a": 2}], "battery": "No battery", "availableMb": 4096, "maxMhz": null,
    "disks": [], "uptime": {"value": "/Date(1765000000000)/", "DateTime": "Monday, 1 December"},
    "hostname": "DESK-01"})");
  std::string page = reportPage(report, "id");
  const std::string rows[] = {
      "<tr><th>Host</th><td>DESK-01</td></tr>",
      "<tr><th>Maximum clock</th><td>not reported</td></tr>",
      "<tr><th>Available memory</th><td>4096 MB</td></tr>",
      "<tr><th>Last boot</th><td>Monday, 1 December</td></tr>",
      "<tr><th>Disks</th><td>none</td></tr>",
      "<tr><th>Battery</th><td>No battery</td></tr>",
      // A key without words stays visible under its own name.
      "<tr><th>zeta</th><td><ul "
      "class=\"items\"><li>1</li><li>{&quot;a&quot;:2}</li></ul></td></tr>",
  };
  // Each search starts where the last match ended, so a row that exists but stands too early fails
  // as well.
  size_t at = 0;
  for (const auto& row : rows) {
    size_t found = page.find(row, at);
    // Has to stop the test: adding a length to npos would wrap around and give the next search a
    // meaningless start.
    ASSERT_NE(found, std::string::npos) << row;
    at = found + row.size();
  }
  // Keys that have words must not show under their raw names, nor may the member a date was read
  // from.
  for (const char* raw : {"availableMb", "maxMhz", "ramGb", "hostname", "DateTime"})
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
}

TEST(ReportPage, EveryTextIsEscaped) {
  json report = kReport;
  report["hostname"] = "<b>host</b>";
  report["overall"]["verdict"] = "\"><script>alert(1)</script>";
  report["stages"][0]["summary"] = "<script>alert('x')</script>";
  // The quotation mark would close the class attribute if the status were copied into it, so this
  // tries both classFrom and the escaping of the visible text.
  report["stages"][0]["status"] = "done\" onmouseover=\"x";
  report["stages"][0]["metrics"][0]["value"] = "<img src=x onerror=alert(1)>";
  report["stages"][0]["findings"][0]["severity"] = "<i>";
  // Here the key itself is hostile: a key without words becomes a row label and needs escaping
  // like a value.
  report["system"]["<key>"] = "a & b";
  report["environment"]["agentVersion"] = "<script>alert(2)</script>";
  report["stages"][1]["summary"] = "See https://example.invalid/fix and www.example.invalid";
  std::string page = reportPage(report, "<id>");
  // Addresses in report text stay text: the page makes no link at all.
  EXPECT_EQ(page.find("<a"), std::string::npos);
  EXPECT_NE(page.find("See https://example.invalid/fix"), std::string::npos);
  // Searched without the closing bracket, so a script tag with attributes would be found too.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // Needs the closing bracket, since the page's own body and blockquote tags also begin with "<b".
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<key>"), std::string::npos);
  EXPECT_EQ(page.find("<id>"), std::string::npos);
  // The words themselves remain as visible text, followed by &quot;, so only the form with a real
  // quotation mark counts as a failure.
  EXPECT_EQ(page.find("onmouseover=\""), std::string::npos);
  // The escaped forms must be present as well; a page that merely dropped these texts would pass
  // the checks above.
  for (const char* want :
       {"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;", "&quot;&gt;&lt;script&gt;",
        "&lt;img src=x onerror=alert(1)&gt;", "&lt;b&gt;host&lt;/b&gt;", "a &amp; b",
        // Unknown vocabulary never becomes a class name of its own.
        "status-other\">done&quot; onmouseover=&quot;x</span>", "<li class=\"other\">"})
    EXPECT_NE(page.find(want), std::string::npos) << want;
}

TEST(ReportPage, OddShapesStillMakeAPage) {
  // Members of the wrong kind are left out instead of failing the page.
  for (const char* text :
       {R"({"version":1,"stages":[]})", R"({"version":1,"stages":[1,"x",null,{"metrics":7}]})",
        R"({"version":1,"stages":[],"overall":{"pass":"yes","grade":5},"system":[1]})", "[]"}) {
    std::string page;
    EXPECT_NO_THROW(page = reportPage(json::parse(text), "id")) << text;
    // The closing tag is the last thing appended, so it shows that the page was built to its end.
    // After an exception `page` would still be empty and fail here too.
    EXPECT_TRUE(page.ends_with("</html>\n")) << text;
  }
}

TEST(ReportPage, PolicyLoadsNothingAndNamesTheStyleByHash) {
  const std::string& policy = reportPagePolicy();
  EXPECT_TRUE(policy.starts_with("default-src 'none'; style-src 'sha256-")) << policy;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
  // Scripts need no directive of their own, as default-src 'none' already covers them.
  EXPECT_EQ(policy.find("script"), std::string::npos);
  // A SHA-256 is 32 bytes: 44 characters of padded base64.
  size_t start = policy.find("sha256-") + 7;
  // Counts up to the closing quotation mark: 30 bytes make 40 characters, and the last 2 bytes
  // make 4 more with one "=".
  EXPECT_EQ(policy.find('\'', start) - start, 44u) << policy;
}

}  // namespace
}  // namespace tarvo
