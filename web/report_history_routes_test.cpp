// The saved-report routes: the listing, one report, a comparison and a removal, served to the
// agent's own page only.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "engine/json_writer.h"
#include "engine/report_history.h"
#include "engine/test_stages.h"
#include "testing/test_support.h"
#include "web/routes.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr char kAgentHost[] = "127.0.0.1:12399";

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A report of one processor run: `mops` single-core, `score` for the stage.
using testing::ranStage;

Report processorReport(const std::string& id, const std::string& createdAt, double mops,
                       int64_t score) {
  Report r;
  r.id = id;
  r.createdAt = createdAt;
  r.durationMs = 12000;
  r.overall = {.percent = score, .grade = "B", .verdict = "Good", .pass = true};
  Stage cpu = ranStage("cpu", "Processor", "done", score);
  cpu.metrics = {metricUnit("Single-core", format("%.1f", mops), "Mops/s")};
  r.stages = {cpu, ranStage("memory", "Memory", "skipped", 0)};
  r.environment = {{"targeted", true}};
  return r;
}

// A 12-character id that sorts with `n`.
std::string idNumber(int n) { return format("history%05d", n); }

class HistoryRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config;
    config.site = site_.base();
    config.reportDir = folder();
    fs::create_directories(folder());
    app_ = std::make_unique<App>(std::move(config));
    routes_ = std::make_unique<Routes>(
        *app_, RouteSettings{"https://tarvopc.example", "127.0.0.1", "<!doctype html>"});
  }
  fs::path folder() const { return top_.path() / "TarvoPC"; }
  void save(const Report& r) {
    writeFile(savedReportPath(folder(), r.id), encodeIndented(r).value());
  }
  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& origin = "") {
    HttpRequest r;
    r.method = method;
    r.target = target;
    r.origin = origin;
    r.host = kAgentHost;
    return routes_->handle(r);
  }
  // No Access-Control-* header at all: the history is not offered to other pages.
  static void expectNoCors(const HttpResponse& r, const std::string& what) {
    for (const char* name :
         {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
          "Access-Control-Allow-Headers", "Access-Control-Allow-Private-Network", "Vary"})
      EXPECT_FALSE(r.header(name)) << what << ": " << name;
    ASSERT_TRUE(r.header("X-Content-Type-Options")) << what;
  }

  testing::TestSite site_;
  TempFolder top_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Routes> routes_;
};

TEST_F(HistoryRoutesTest, ListsNewestFirstAtMost200AndCountsWhatIsNoReport) {
  for (int n = 0; n < 203; ++n)
    save(processorReport(idNumber(n), format("2026-12-01T%02d:%02d:00Z", n / 60, n % 60), 400, 80));
  // Named like reports but none: not JSON, another id inside, an id of no report form.
  writeFile(folder() / "deep-scan-AAAAAAAAAAAA.json", "{ cut short");
  save(processorReport("BBBBBBBBBBBB", "2026-12-31T00:00:00Z", 400, 80));
  fs::rename(savedReportPath(folder(), "BBBBBBBBBBBB"), folder() / "deep-scan-CCCCCCCCCCCC.json");
  writeFile(folder() / "deep-scan-a.b.json", "{}");
  // Not counted: a receipt, a write's temporary file, anything else.
  writeFile(folder() / "deep-scan-DDDDDDDDDDDD.upload.json", R"({"id":"x"})");
  writeFile(folder() / "deep-scan-EEEEEEEEEEEE.json.tmp-a1", "{");
  writeFile(folder() / "notes.txt", "mine");

  HttpResponse r = call("GET", "/api/reports");
  ASSERT_EQ(r.status, 200) << r.body;
  expectNoCors(r, "listing");
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  auto listing = nlohmann::json::parse(r.body);
  EXPECT_EQ(listing["skipped"], 3);
  ASSERT_EQ(listing["reports"].size(), kMaxListedReports);
  std::string previous = "9999";
  for (const auto& e : listing["reports"]) {
    EXPECT_LT(e["createdAt"].get<std::string>(), previous);
    previous = e["createdAt"].get<std::string>();
  }
  // The three oldest fall off the end.
  EXPECT_EQ(listing["reports"].back()["createdAt"], "2026-12-01T00:03:00Z");
  EXPECT_TRUE(r.body.starts_with(
      R"({"reports":[)"
      R"({"id":"history00202","createdAt":"2026-12-01T03:22:00Z","durationMs":12000,)"
      R"("grade":"B","percent":80,"targeted":true,"stages":[{"key":"cpu","status":"done",)"
      R"("score":80},{"key":"memory","status":"skipped","score":0}]},)"))
      << r.body;
}

TEST_F(HistoryRoutesTest, OnlyTheAgentsOwnPageMayAsk) {
  save(processorReport(idNumber(1), "2026-12-01T00:00:00Z", 400, 80));
  const std::string one = "/api/reports/" + idNumber(1);
  for (const char* origin :
       {"https://tarvopc.example", "http://localhost:5173", "http://127.0.0.1:9", "null"}) {
    for (const auto& [method, target] : {std::pair{"GET", std::string("/api/reports")},
                                         {"GET", one},
                                         {"OPTIONS", one},
                                         {"POST", one + "/delete"}}) {
      HttpResponse r = call(method, target, origin);
      EXPECT_EQ(r.status, 403) << origin << " " << method << " " << target;
      EXPECT_EQ(r.body, "cross-origin request refused\n");
      expectNoCors(r, origin);
    }
  }
  EXPECT_TRUE(fs::exists(savedReportPath(folder(), idNumber(1))));

  // The page itself, and a request that names no origin (the command line, a same-origin GET).
  for (const char* origin : {"http://127.0.0.1:12399", ""}) {
    HttpResponse r = call("GET", one, origin);
    EXPECT_EQ(r.status, 200) << origin;
    expectNoCors(r, origin);
  }
  // The scan routes keep their CORS rule.
  EXPECT_TRUE(
      call("GET", "/api/state", "http://localhost:5173").header("Access-Control-Allow-Origin"));
}

TEST_F(HistoryRoutesTest, HostileAndAbsentIdsAreNotFound) {
  // A report just outside the folder, which a path built from "../x" could reach.
  writeFile(top_.path() / "x.json", "{}");
  writeFile(top_.path() / "deep-scan-x.json", "{}");
  for (const char* id : {"../x", "%2e%2e%2fx", "..\\x", "..%5cx", "%2E%2E/deep-scan-x",
                         "AAAAAAAAAAA", "AAAAAAAAAAAAA", "historyAbsnt", ""}) {
    const std::string base = std::string("/api/reports/") + id;
    for (const auto& [method, target] : {std::pair{"GET", base},
                                         {"POST", base + "/delete"},
                                         {"GET", base + "/compare/" + idNumber(1)}}) {
      HttpResponse r = call(method, target);
      EXPECT_EQ(r.status, 404) << method << " " << target << ": " << r.body;
      expectNoCors(r, target);
    }
  }
  EXPECT_TRUE(fs::exists(top_.path() / "x.json"));
  EXPECT_TRUE(fs::exists(top_.path() / "deep-scan-x.json"));
  EXPECT_EQ(call("GET", "/api/reports/historyAbsnt").body, "no such report\n");
  EXPECT_EQ(call("GET", "/api/reports/historyAbsnt/delete").status, 405);
  EXPECT_EQ(call("GET", "/api/reports/historyAbsnt/other").status, 404);
}

TEST_F(HistoryRoutesTest, OneReportAndTwoSideBySide) {
  const Report before = processorReport(idNumber(1), "2026-12-01T00:00:00Z", 400, 70);
  Report after = processorReport(idNumber(2), "2026-12-02T00:00:00Z", 412.3, 75);
  after.stages[0].findings = {finding("warn", "Processor runs hot", "91 °C", "")};
  save(before);
  save(after);

  HttpResponse one = call("GET", "/api/reports/" + idNumber(2));
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.body, readFile(savedReportPath(folder(), idNumber(2))));

  HttpResponse r = call("GET", "/api/reports/" + idNumber(1) + "/compare/" + idNumber(2));
  ASSERT_EQ(r.status, 200) << r.body;
  auto c = nlohmann::json::parse(r.body);
  EXPECT_EQ(c["before"]["id"], idNumber(1));
  ASSERT_EQ(c["stages"].size(), 1u) << "a stage skipped in both is left out";
  EXPECT_NE(
      r.body.find(
          R"("stages":[{"key":"cpu","label":"Processor","statusBefore":"done","statusAfter":"done",)"
          R"("scoreBefore":70,"scoreAfter":75,"verdict":"better","metrics":[{"label":)"
          R"("Single-core","unit":"Mops/s","before":"400.0","after":"412.3","change":12.3,)"
          R"("verdict":"better"}]}],"appeared":[{"stage":"cpu","severity":"warn","title":)"
          R"("Processor runs hot"}],"gone":[]})"),
      std::string::npos)
      << r.body;
}

TEST_F(HistoryRoutesTest, DeleteRemovesTheFileTheReceiptAndTheUpload) {
  for (int n : {1, 2}) save(processorReport(idNumber(n), "2026-12-01T00:00:00Z", 400, 80));
  const fs::path receipt = folder() / ("deep-scan-" + idNumber(2) + ".upload.json");
  writeFile(receipt, encodeUploadReceipt({.id = "siteId1",
                                          .url = site_.base() + "/r/siteId1",
                                          .deleteToken = "Tk-9_x2QbZl0v1Rr3YcE7w8u",
                                          .uploadedAt = "2026-12-01T00:00:01Z"}));

  // No upload: the file goes, and a second removal finds nothing.
  HttpResponse plain = call("POST", "/api/reports/" + idNumber(1) + "/delete");
  EXPECT_EQ(plain.body, R"({"deleted":true})");
  EXPECT_FALSE(fs::exists(savedReportPath(folder(), idNumber(1))));
  EXPECT_EQ(call("POST", "/api/reports/" + idNumber(1) + "/delete").status, 404);
  EXPECT_EQ(site_.received(), 0u);

  // The site refuses: the local copy goes all the same, the receipt stays for another try.
  site_.answer(503, "busy");
  HttpResponse refused = call("POST", "/api/reports/" + idNumber(2) + "/delete");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body,
            R"({"deleted":true,"siteRemoved":false,"siteError":"remove failed: busy"})");
  EXPECT_FALSE(fs::exists(savedReportPath(folder(), idNumber(2))));
  EXPECT_TRUE(fs::exists(receipt));
  EXPECT_EQ(nlohmann::json::parse(call("GET", "/api/reports").body)["reports"].size(), 0u);

  site_.answer(204, "");
  HttpResponse removed = call("POST", "/api/reports/" + idNumber(2) + "/delete");
  EXPECT_EQ(removed.body, R"({"deleted":true,"siteRemoved":true})");
  EXPECT_FALSE(fs::exists(receipt));
  ASSERT_TRUE(site_.last());
  EXPECT_EQ(site_.last()->method, "DELETE");
  EXPECT_EQ(site_.last()->target, "/api/deep-reports/siteId1");
  EXPECT_EQ(site_.last()->headers["authorization"], "Bearer Tk-9_x2QbZl0v1Rr3YcE7w8u");
  EXPECT_EQ(call("POST", "/api/reports/" + idNumber(2) + "/delete").status, 404);
  EXPECT_EQ(app_->snapshotJSON().find("Tk-9_x2QbZl0v1Rr3YcE7w8u"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
