// The companion site served on loopback through the HTTP core, as clients see it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "base/version.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "platform/https_client.h"
#include "platform/process.h"
#include "site/report_id.h"
#include "site/site_options.h"
#include "site/site_routes.h"
#include "site/sqlite_report_store.h"
#include "site/test_reports.h"
#include "testing/test_support.h"
#include "web/http_core.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::CountedAnswer;
using testing::countedGet;

// The agent's own report of a finished scan, encoded as it uploads it.
std::string agentReport(const std::string& summary) {
  // testing::agentReport() builds a Report; this function gives its compact JSON text, against
  // which tests compare the stored bytes.
  return encodeCompact(testing::agentReport(summary)).value();
}

// A small report as the agent writes it.
const std::string& minimal() {
  static const std::string report = agentReport("minimal");
  return report;
}

// Starts a fresh peak for peakResidentBytes() at the memory held now, so that an earlier
// test in the same process cannot hide growth behind its own peak.
void resetPeakResident() {
  // Linux sets VmHWM back to the memory held now when 5 is written here. The stream is closed on
  // return, so the reset has happened before the caller measures. If the file cannot be opened,
  // nothing is reset and no error shows.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The most memory this process has held at once since the last reset (Linux: VmHWM).
uint64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The kernel gives the value in kB: "VmHWM:    5120 kB" is cut after its 6-character label,
  // stoull() skips the blanks and stops at " kB", and 5120 * 1024 gives 5,242,880 bytes.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

// A POST whose body is sent in pieces of one reused MiB: `length` bytes, announced with
// Content-Length or sent chunked. With `sendBody` false only the headers go out.
Answer pieceworkPost(uint16_t port, const std::string& target, const std::string& contentType,
                     uint64_t length, bool chunked, bool sendBody = true, char fill = ' ',
                     const std::string& prefix = "") {
  // Client and server share this process, so a body built whole here would count in the peak that
  // the memory tests measure; one reused piece keeps the sender's part small.
  testing::Client c(port);
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n"
                  : "Content-Length: " + std::to_string(length) + "\r\n";
  c.send(head + "\r\n");
  // With no body sent, an answer proves that the server judged the announced length alone and did
  // not wait for the bytes.
  if (sendBody) {
    std::string piece(1 << 20, fill);
    uint64_t left = length;
    // 100,000,000 bytes go out as 95 whole MiB and a last piece of 385,280; (4 << 20) + 1 as four
    // and a last piece of one byte. A length of 0 sends no piece.
    for (bool first = true; left > 0; first = false) {
      // The prefix takes the place of the first fill bytes, so the first piece is still one MiB
      // and the length stays as announced.
      std::string part =
          first && !prefix.empty() ? prefix + piece.substr(0, piece.size() - prefix.size()) : piece;
      if (part.size() > left) part.resize(static_cast<size_t>(left));
      left -= part.size();
      // The size line is hexadecimal: a whole MiB is announced as 100000.
      if (chunked) c.send(format("%zx\r\n", part.size()));
      c.send(part);
      if (chunked) c.send("\r\n");
    }
    if (chunked) c.send("0\r\n\r\n");
  }
  return c.read(30s);
}

Answer upload(uint16_t port, const std::string& body,
              const std::string& type = testing::kJsonType) {
  // Unlike in pieceworkPost(), `type` is a whole header line with its line end, such as
  // "Content-Type: text/plain\r\n"; an empty one sends no such header.
  return testing::request(port, "POST", "/api/deep-reports", type, body);
}

// Each test gets a new folder, and with it an empty store and the full 30 uploads per hour.
// start() and stop() are apart from SetUp() and TearDown() so that a test can restart the site on
// the same folder; reports and upload counts outlast that, kept pages do not.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  void start() {
    auto store = SqliteReportStore::open(dir_.path() / "site.sqlite");
    // A failed ASSERT returns from start() only. Within SetUp() gtest then skips the test, but a
    // test that calls start() itself runs on.
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    auto speed = SpeedPayload::make();
    ASSERT_TRUE(speed) << speed.error().message;
    routes_ = std::make_unique<SiteRoutes>(*store_, *speed);
    // Port 0 lets the system pick a free port, so tests can run side by side; port_ and base() may
    // change with each start().
    auto core = HttpCore::listen("127.0.0.1:0", *routes_, {});
    ASSERT_TRUE(core) << core.error().message;
    core_ = std::move(*core);
    core_->start([](const Error& e) { ADD_FAILURE() << "serving failed: " << e.message; });
    port_ = core_->port();
  }
  void stop() {
    if (core_) {
      EXPECT_TRUE(core_->shutdown(std::chrono::steady_clock::now() + 5s));
    }
    // In the reverse of the order in start(): the core calls the routes and the routes hold a
    // reference to the store, so each must go before what it uses.
    core_.reset();
    routes_.reset();
    store_.reset();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Uploads a report and returns its id.
  std::string stored(const std::string& body) {
    Answer a = upload(port_, body);
    // EXPECT and not ASSERT, which returns no value and so does not compile in a function that
    // must give one.
    EXPECT_EQ(a.status, 201) << a.body;
    return json::parse(a.body, nullptr, false).value("id", "");
  }

  // Declared first and so destroyed last, after the store has closed its file in the folder.
  TempFolder dir_;
  std::unique_ptr<SqliteReportStore> store_;
  std::unique_ptr<SiteRoutes> routes_;
  std::unique_ptr<HttpCore> core_;
  uint16_t port_ = 0;
};

TEST_F(SiteTest, SpeedDownloadSendsExactlyTheBytesAskedFor) {
  struct Case {
    const char* query;
    uint64_t want;
  };
  // The first three are in range and taken as they are. The rest fall back to 10,000,000: nothing
  // given, no number, zero, a sign, an exponent, one past 100,000,000, and 99999999999999999999,
  // which does not fit in 64 bits.
  for (auto [query, want] :
       {Case{"?bytes=1", 1}, Case{"?bytes=1048577", 1048577}, Case{"?bytes=2097152", 2097152},
        Case{"", 10'000'000}, Case{"?bytes=", 10'000'000}, Case{"?bytes=abc", 10'000'000},
        Case{"?bytes=0", 10'000'000}, Case{"?bytes=-5", 10'000'000}, Case{"?bytes=1e6", 10'000'000},
        Case{"?bytes=100000001", 10'000'000}, Case{"?bytes=99999999999999999999", 10'000'000}}) {
    CountedAnswer d = countedGet(port_, std::string("/api/speed") + query);
    EXPECT_EQ(d.status, 200) << query;
    EXPECT_EQ(d.contentType, "application/octet-stream") << query;
    EXPECT_EQ(d.contentLength, want) << query;
    EXPECT_EQ(d.received, want) << query;
  }
  // The bytes are random, not a block of one value that a proxy could squeeze.
  CountedAnswer d = countedGet(port_, "/api/speed?bytes=1024");
  std::set<char> distinct(d.start.begin(), d.start.end());
  // A char has 256 values, and 256 random bytes already show about 162 of them, so 100 leaves
  // ample room for chance.
  EXPECT_GT(distinct.size(), 100u);
  // HEAD announces the length and sends nothing.
  Answer head = testing::request(port_, "HEAD", "/api/speed?bytes=5000");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "5000");
}

TEST_F(SiteTest, LargestDownloadIsStreamedNotHeld) {
  resetPeakResident();
  const uint64_t before = peakResidentBytes();
  CountedAnswer d = countedGet(port_, "/api/speed?bytes=100000000");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.received, 100'000'000u);
  const uint64_t growth = peakResidentBytes() - before;
  // A body held whole would add about 95 MiB, so 32 MiB tells the two apart and leaves room for
  // buffers on both ends of the connection.
  EXPECT_LT(growth, 32u << 20) << "peak grew by " << growth << " bytes";
}

TEST_F(SiteTest, SpeedUploadIsCountedAndDropped) {
  resetPeakResident();
  const uint64_t before = peakResidentBytes();
  Answer full = pieceworkPost(port_, "/api/speed", "application/octet-stream", 100'000'000, false);
  EXPECT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.body, R"({"bytes":100000000})");
  const uint64_t growth = peakResidentBytes() - before;
  EXPECT_LT(growth, 32u << 20) << "peak grew by " << growth << " bytes";

  Answer chunked = pieceworkPost(port_, "/api/speed", "", 5'242'880, true);
  EXPECT_EQ(chunked.body, R"({"bytes":5242880})");
  EXPECT_EQ(testing::request(port_, "POST", "/api/speed").body, R"({"bytes":0})");

  // Past the limit: a declared length is refused before a byte is sent...
  Answer declared =
      pieceworkPost(port_, "/api/speed", "application/octet-stream", 100'000'001, false, false);
  EXPECT_EQ(declared.status, 413);
  // ...and a chunked body is cut where it crosses the limit.
  Answer cut = pieceworkPost(port_, "/api/speed", "application/octet-stream", 100'000'001, true);
  EXPECT_EQ(cut.status, 413);
  EXPECT_EQ(cut.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(SiteTest, StoredReportAsJsonAndAsPage) {
  std::string report = agentReport("12.0 Mops/s single");
  Answer created = upload(port_, report);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.header("content-type"), "application/json");
  json answer = json::parse(created.body);
  std::string id = answer["id"].get<std::string>();
  EXPECT_TRUE(isReportId(id)) << id;
  EXPECT_EQ(answer["url"], "/r/" + id);
  EXPECT_EQ(created.header("location"), "/r/" + id);
  EXPECT_TRUE(answer["deleteToken"].is_string());

  Answer raw = testing::request(port_, "GET", "/api/deep-reports/" + id);
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.header("content-type"), "application/json");
  EXPECT_EQ(raw.body, report);  // exactly as uploaded

  Answer page = testing::request(port_, "GET", "/r/" + id);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Healthy machine."), std::string::npos);
  EXPECT_NE(page.body.find("12.0 Mops/s single"), std::string::npos);

  // Ids are fresh for every upload.
  EXPECT_NE(stored(report), id);
}

TEST_F(SiteTest, PageShowsMarkupAsTextUnderAStrictPolicy) {
  std::string id = stored(agentReport("<script>alert(document.cookie)</script>"));
  Answer page = testing::request(port_, "GET", "/r/" + id);
  ASSERT_EQ(page.status, 200);
  // Without the closing bracket the search also finds a script tag with attributes, and it covers
  // the page's own markup: the page may hold no script at all.
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;alert(document.cookie)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_TRUE(page.header("content-security-policy").starts_with("default-src 'none';"))
      << page.header("content-security-policy");
  EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
}

TEST_F(SiteTest, UnknownOrMalformedIdsAreNotFound) {
  std::string id = stored(minimal());
  std::string unknown = id;
  // Only the first letter changes, so this keeps the form of an id and tests the store's answer;
  // the malformed ones below are refused without asking the store.
  unknown[0] = unknown[0] == 'A' ? 'B' : 'A';
  // Pages answer with the site's page of 404, the API in plain text.
  for (const std::string& path : std::vector<std::string>{
           "/r/" + unknown, "/api/deep-reports/" + unknown, "/r/", "/r/abc", "/r/" + id + "x",
           "/r/" + id.substr(0, 19) + "%27", "/r/..%2F..%2Fetc%2Fpasswd", "/api/deep-reports/",
           "/r/" + id + "/", "/nothing"}) {
    // In percent-encoding %27 is an apostrophe and %2F a slash; such a path must be 404 whether it
    // is compared encoded or decoded.
    Answer a = testing::request(port_, "GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.header("content-type"),
              path.starts_with("/api/") ? "text/plain; charset=utf-8" : "text/html; charset=utf-8")
        << path;
  }
  // The true id still works, so the refusals above come from the ids and not from a site that
  // answers 404 to everything.
  EXPECT_EQ(testing::request(port_, "GET", "/r/" + id).status, 200);
}

TEST_F(SiteTest, MalformedReportsAreRefusedWithAReason) {
  struct Case {
    std::string body, type, reason;
  };
  const Case cases[] = {
      {"{\"version\":1,", testing::kJsonType, "the report is not JSON: the JSON text ends early"},
      {"", testing::kJsonType, "the report is not JSON: no JSON value: the text is empty"},
      // " trailing" fails at its "a", where it stops looking like "true".
      {minimal() + " trailing", testing::kJsonType,
       "the report is not JSON: unexpected character at byte " +
           std::to_string(minimal().size() + 3)},
      {"[1,2]", testing::kJsonType, "a report is a JSON object"},
      {R"({"version":1,"stages":[]})", testing::kJsonType, "\"id\" is missing"},
      {R"({"version":"1","stages":[]})", testing::kJsonType, "\"version\" must be a whole number"},
      {minimal(), "Content-Type: text/plain\r\n", "a report is sent as Content-Type"},
      {minimal(), "", "a report is sent as Content-Type"},
  };
  for (const auto& c : cases) {
    Answer a = upload(port_, c.body, c.type);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(a.body.starts_with(c.reason)) << c.body << " -> " << a.body;
  }
  // The first way a report breaks the format is named.
  json tooMany = json::parse(minimal());
  // Index 2 is named as stage 3 in the message, which counts from one.
  tooMany["stages"][2]["metrics"] = json::array();
  for (int i = 0; i < 612; ++i)
    tooMany["stages"][2]["metrics"].push_back({{"label", "veth"}, {"value", "up"}});
  Answer refused = upload(port_, tooMany.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "stage 3: 612 metrics, at most 500\n");
  // A type with parameters is still JSON.
  EXPECT_EQ(upload(port_, minimal(), "Content-Type: Application/JSON; charset=utf-8\r\n").status,
            201);
  // Only POST stores.
  Answer get = testing::request(port_, "GET", "/api/deep-reports");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("allow"), "POST");
}

TEST_F(SiteTest, ReportsAboveFourMebibytesAreRefused) {
  // Exactly 4 MiB (an object padded with blanks) is stored.
  Answer fits = pieceworkPost(port_, "/api/deep-reports", "application/json", 4 << 20, false, true,
                              ' ', minimal());
  // The blanks after the closing brace are white space to JSON, so the text still parses at full
  // size.
  EXPECT_EQ(fits.status, 201) << fits.body;
  // One byte more: a declared length is refused unread, a chunked body where it crosses.
  Answer declared =
      pieceworkPost(port_, "/api/deep-reports", "application/json", (4 << 20) + 1, false, false);
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.body, "a report holds at most 4194304 bytes\n");
  Answer chunked = pieceworkPost(port_, "/api/deep-reports", "application/json", (4 << 20) + 1,
                                 true, true, ' ', minimal());
  EXPECT_EQ(chunked.status, 413);

  // The limit holds for what is kept: each invalid byte becomes a three-byte U+FFFD.
  std::string widening = minimal();
  // 1500 << 10 is 1,536,000 bytes, which stay under the limit as sent; replaced they take
  // 4,608,000, past 4,194,304. So bodyPolicy() lets the body in and only the check after
  // utf8Sanitize() can refuse it. "DESK-01" must occur in the report, or replace() throws.
  widening.replace(widening.find("DESK-01"), 7, std::string(1500 << 10, '\xff'));
  ASSERT_LT(widening.size(), 4u << 20);
  Answer widened = upload(port_, widening);
  EXPECT_EQ(widened.status, 413);
  EXPECT_TRUE(widened.body.starts_with("a report holds at most 4194304 bytes; this one is "))
      << widened.body;
}

TEST_F(SiteTest, ReportsTheAgentWritesAreAllStored) {
  std::vector<std::string> reports = {
      readFileText(TARVO_SOURCE_DIR "/docs/example-report.json"),
      readFileText(TARVO_SOURCE_DIR "/fuzz/corpus/report_state/report.json"),
      agentReport("12.0 Mops/s single"),
      testing::maximalReport(),
  };
  // A host with many virtual interfaces: one metric per adapter in the network stage, and as
  // many entries in the inventory.
  Report many = testing::agentReport("300 adapters");
  Stage& network = many.stages[5];
  ASSERT_EQ(network.key, "network");
  std::vector<std::string> adapters;
  for (int i = 0; i < 300; ++i) {
    std::string name = "veth" + std::to_string(i);
    network.metrics.push_back(metricUnit(name, "10000", "Mbps"));
    adapters.push_back(name + " | Virtual Ethernet | Up | 10 Gbps");
  }
  many.system = Json{{"adapters", adapters}, {"cpu", "Xeon"}, {"cores", 64}};
  // Encoded with indents, unlike agentReport(), so keeping the text byte for byte is tested for
  // its white space too.
  reports.push_back(encodeIndented(many).value());

  for (size_t i = 0; i < reports.size(); ++i) {
    ASSERT_FALSE(reports[i].empty()) << i;
    Answer a = upload(port_, reports[i]);
    ASSERT_EQ(a.status, 201) << i << ": " << a.body;
    std::string id = json::parse(a.body)["id"].get<std::string>();
    EXPECT_EQ(testing::request(port_, "GET", "/api/deep-reports/" + id).body, reports[i]) << i;
    Answer page = testing::request(port_, "GET", "/r/" + id);
    EXPECT_EQ(page.status, 200) << i;
    // A second view is the kept page, byte for byte.
    EXPECT_EQ(testing::request(port_, "GET", "/r/" + id).body, page.body) << i;
  }
}

TEST_F(SiteTest, RemovedDatabaseIsNoticedAndMadeAnew) {
  std::string before = stored(minimal());
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(dir_.path() / (std::string("site.sqlite") + suffix));
  // A report written now would live only in a file nobody can open again.
  Answer lost = upload(port_, minimal());
  // On Linux an open file lives on after its name is removed, so writes to it could still succeed;
  // the store has to notice the loss, and the upload under way is refused.
  EXPECT_EQ(lost.status, 503);
  EXPECT_EQ(lost.body, "the report store is unavailable\n");
  // The next one goes to a fresh file and survives a restart.
  std::string after = stored(minimal());
  ASSERT_FALSE(after.empty());
  // The restart opens the file by name again, which shows that `after` went into the new file and
  // not into the removed one.
  stop();
  start();
  EXPECT_EQ(testing::request(port_, "GET", "/api/deep-reports/" + after).status, 200);
  EXPECT_EQ(testing::request(port_, "GET", "/r/" + before).status, 404);
}

TEST_F(SiteTest, ThirtyUploadsPerAddressPerHour) {
  // Every attempt counts, stored or refused.
  for (int i = 0; i < 30; ++i) {
    // Odd rounds are stored and even ones refused as no JSON, 15 of each; that the 31st attempt
    // gets 429 shows that both kinds count.
    Answer a = upload(port_, i % 2 ? minimal() : "not json");
    EXPECT_EQ(a.status, i % 2 ? 201 : 400) << i;
  }
  Answer refused = upload(port_, minimal());
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "too many uploads from this address; try again later\n");
  int retry = std::stoi(refused.header("retry-after"));
  // Close to a full hour, as the first attempt was moments ago; the 100 seconds below 3600 leave
  // time for a slow run of the 30 uploads.
  EXPECT_GT(retry, 3500);
  EXPECT_LE(retry, 3600);
  // Reading stays open.
  EXPECT_EQ(testing::request(port_, "GET", "/healthz").body, "ok");
}

TEST_F(SiteTest, ReportSurvivesARestart) {
  std::string report = agentReport("kept");
  std::string id = stored(report);
  stop();
  start();
  Answer raw = testing::request(port_, "GET", "/api/deep-reports/" + id);
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, report);
  // The kept pages went with the old routes, so this one is rendered anew from the stored text.
  EXPECT_EQ(testing::request(port_, "GET", "/r/" + id).status, 200);
}

TEST_F(SiteTest, AgentUploadClientStoresAReportThatReadsBack) {
  // The agent's own HTTP client, exactly as its upload route calls it.
  auto answer = httpPost(base() + "/api/deep-reports", "application/json",
                         agentReport("through the agent's client"), 30s, 4096);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  // With exceptions turned off a bad body parses to a discarded value, which is_object() refuses
  // with the body in the message.
  json body = json::parse(answer->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << answer->body;
  std::string url = body.value("url", "");
  ASSERT_TRUE(url.starts_with("/r/")) << answer->body;
  Answer page = testing::request(port_, "GET", url);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("through the agent&#39;s client"), std::string::npos);
  EXPECT_NE(page.body.find("<div class=\"grade pass\">A</div>"), std::string::npos);
}

TEST_F(SiteTest, HealthAndMethods) {
  Answer health = testing::request(port_, "GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  Answer put = testing::request(port_, "PUT", "/api/speed", "", "x");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("allow"), "GET, POST");
  // The method is judged before the id, so an id that is not stored still gives 405.
  EXPECT_EQ(testing::request(port_, "POST", "/r/AAAAAAAAAAAAAAAAAAAA").status, 405);

  // Two Host headers are refused and the connection closes, even though it asked to stay open.
  testing::Client twice(port_);
  // HTTP/1.1 keeps a connection open unless told otherwise, so the close seen below is the
  // server's decision.
  twice.send("GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
  Answer refused = twice.read();
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "too many Host headers\n");
  EXPECT_TRUE(twice.waitClosed());
}

// The site program in a mount namespace of its own, with its database on a tmpfs of 2 MiB
// there, so the test can fill the disk under it. Its standard output and error go to files.
class SiteOnSmallDisk {
 public:
  explicit SiteOnSmallDisk(const std::filesystem::path& dir) : dir_(dir) {
    // The directory is made outside, but the tmpfs is mounted on it only within the new namespace;
    // from here it stays empty.
    std::filesystem::create_directories(dir / "disk");
    // If the mount fails, && keeps the site from starting on the real disk. exec replaces the
    // shell, as unshare does with its command, so pid_ is the site program itself and signals
    // reach it.
    const std::string script = "mount -t tmpfs -o size=2m tarvo-test " + (dir / "disk").string() +
                               " && exec " + TARVO_SITE_PATH + " -addr 127.0.0.1:0 -db " +
                               (dir / "disk" / "site.sqlite").string();
    pid_ = fork();
    if (pid_ == 0) {
      // _exit() leaves without running the exit handlers or flushing the buffers copied from the
      // test process. 126 and 127 follow the shell's codes for a command that cannot be run or
      // found.
      if (!freopen((dir / "out").c_str(), "w", stdout) ||
          !freopen((dir / "err").c_str(), "w", stderr))
        _exit(126);
      execlp("unshare", "unshare", "-m", "sh", "-c", script.c_str(), nullptr);
      _exit(127);
    }
    // The address it prints once it serves.
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      std::string out = readFileText(dir / "out");
      if (size_t at = out.find("http://127.0.0.1:"); at != std::string::npos)
        port_ = static_cast<uint16_t>(std::stoi(out.substr(at + 17)));
      else
        std::this_thread::sleep_for(50ms);
    }
  }
  ~SiteOnSmallDisk() {
    // After a failed fork() pid_ is -1, and kill() with -1 would go to every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the site has ended, so that it leaves no zombie and writes nothing while the
    // folder is being removed.
    waitpid(pid_, &status, 0);
  }
  uint16_t port() const { return port_; }
  // A path on its disk, as seen from outside its namespace.
  std::filesystem::path onDisk(const std::string& name) const {
    // /proc/PID/root is the file system as that process sees it, tmpfs included. The path is
    // appended as it is, so dir_ must be absolute.
    return "/proc/" + std::to_string(pid_) + "/root" + (dir_ / "disk" / name).string();
  }
  std::string errors() const { return readFileText(dir_ / "err"); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

TEST(SiteProgram, FullDiskAnswers503AndRecoversByItself) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempFolder dir;
  SiteOnSmallDisk site(dir.path());
  // A port of 0 means the site did not come up; what it or mount wrote to standard error becomes
  // the reason for the skip.
  if (site.port() == 0) GTEST_SKIP() << "no private mount namespace here: " << site.errors();
  Answer first = upload(site.port(), minimal());
  ASSERT_EQ(first.status, 201) << first.body;

  // Fill the disk to the last byte.
  {
    std::ofstream fill(site.onDisk("fill"), std::ios::binary);
    std::string block(64 << 10, 'x');
    // 64 blocks of 64 KiB are 4 MiB, twice the size of the disk, so the stream fails before the
    // count runs out.
    for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size());
    for (int i = 0; i < 64 << 10 && fill; ++i) fill.put('x');
  }
  for (int i = 0; i < 3; ++i) {
    Answer refused = upload(site.port(), agentReport(std::string(20000, 'a' + i)));
    EXPECT_EQ(refused.status, 503) << i << ": " << refused.body;
    EXPECT_EQ(refused.body, "the report store is unavailable\n");
  }
  // One dated line with the cause, not one per failure.
  std::string errors = site.errors();
  // Three failures and one line feed: this holds while the three uploads take less than a minute
  // and the program writes nothing else to standard error.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  // The places fit a stamp like YYYY/MM/DD HH:MM:SS; the size is tested first so that the indexes
  // stay in range.
  EXPECT_TRUE(errors.size() > 20 && errors[4] == '/' && errors[10] == ' ' && errors[13] == ':')
      << errors;
  // The first write of an upload is its count for the rate limit.
  EXPECT_NE(errors.find("tarvo-site: the report store is unavailable: upload count: "),
            std::string::npos)
      << errors;
  // Reading goes on meanwhile.
  std::string id = json::parse(first.body)["id"].get<std::string>();
  EXPECT_EQ(testing::request(site.port(), "GET", "/r/" + id).status, 200);

  // Room again: the next upload is stored without a restart.
  std::filesystem::remove(site.onDisk("fill"));
  Answer back = upload(site.port(), agentReport("after the disk was full"));
  ASSERT_EQ(back.status, 201) << back.body;
  std::string later = json::parse(back.body)["id"].get<std::string>();
  EXPECT_EQ(testing::request(site.port(), "GET", "/r/" + later).status, 200);
}

TEST(SiteProgram, OptionsAndListing) {
  const std::string program = TARVO_SITE_PATH;
  SiteOptions defaults;
  ProcessOutput help = runProcess(30s, program, {"-h"});
  EXPECT_FALSE(help.error) << help.error->message;
  // The first comparison ties the program to siteFlags() and its defaults, the second pins the
  // wording, so a changed flag or default has to be entered here as well.
  EXPECT_EQ(help.output, trimSpace(siteFlags(program, defaults).usage()));
  EXPECT_EQ(
      help.output,
      "Usage of " + program +
          ":\n"
          "  -addr string\n"
          "    \taddress to serve the site on (default \"127.0.0.1:8080\")\n"
          "  -backup string\n"
          "    \twrite a consistent copy of the -db file to this file while the site may serve, "
          "then exit\n"
          "  -db string\n"
          "    \tSQLite file that holds the uploaded reports, or a postgres:// URI of a "
          "PostgreSQL database that several instances may share (default "
          "\"tarvo-site.sqlite\")\n"
          "  -db-conns int\n"
          "    \tconnections to a PostgreSQL -db (default 8)\n"
          "  -keep-days int\n"
          "    \tdays a report is kept before it is removed; 0 keeps reports for ever (default "
          "365)\n"
          "  -max-db-mb int\n"
          "    \tMiB the reports may take in the -db file before uploads are refused (507); 0 "
          "sets no cap\n"
          "  -metrics-addr string\n"
          "    \taddress to serve GET /metrics on (Prometheus text format); none when empty\n"
          "  -migrate-to string\n"
          "    \tcopy every report of the SQLite -db file into this postgres:// database "
          "(reports already there are left alone), then exit\n"
          "  -public-url string\n"
          "    \tthe site's absolute address (https://host), used for every absolute link it "
          "makes\n"
          "  -quiet\n"
          "    \twrite no access log line per request to standard output\n"
          "  -trust-proxy string\n"
          "    \tCIDR[,CIDR] of reverse proxies whose Forwarded or X-Forwarded-For header names "
          "the client\n"
          "  -uploads-per-hour int\n"
          "    \tuploads admitted from one client address within an hour (default 30)\n"
          "  -version\n"
          "    \tprint the version and exit");

  // -version prints the build's version and serves nothing.
  ProcessOutput version = runProcess(30s, program, {"-version"});
  EXPECT_FALSE(version.error) << version.error->message;
  EXPECT_EQ(version.output, "tarvo-site " + std::string(buildVersion()));

  ProcessOutput bad = runProcess(30s, program, {"-port", "1"});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->message, "exit status 2");
  EXPECT_TRUE(bad.output.starts_with("flag provided but not defined: -port\nUsage of "));

  SiteOptions parsed;
  // Both spellings of a flag are tried: one dash with "=", and two dashes with the value as the
  // next argument. "s" is only the program name.
  auto outcome = siteFlags("s", parsed).parse({"-addr=127.0.0.1:0", "--db", "/tmp/x.sqlite"});
  EXPECT_TRUE(outcome.run);
  EXPECT_EQ(parsed.addr, "127.0.0.1:0");
  EXPECT_EQ(parsed.db, "/tmp/x.sqlite");

  // Values that cannot work are refused before anything is opened.
  struct Refused {
    std::vector<std::string> args;
    std::string message;
  };
  // Numbers are tried from outside their bounds, such as 0 connections where 1 to 1000 are
  // allowed, and /40 is more than the 32 bits of an IPv4 address. The last two rows pair flags
  // that contradict each other: both copies read from an SQLite file, and -db names a PostgreSQL
  // database.
  for (const auto& [args, message] : std::vector<Refused>{
           {{"-trust-proxy", "10.0.0.0/40"}, "invalid value \"10.0.0.0/40\" for flag -trust-proxy"},
           {{"-public-url", "reports.example.org"}, "invalid value \"reports.example.org\""},
           {{"-public-url", "https://x.example/?a=1"}, "invalid value"},
           {{"-keep-days", "-1"}, "-keep-days must be 0 or more"},
           {{"-max-db-mb", "-5"}, "-max-db-mb must be 0 or more"},
           {{"-db-conns", "0"}, "-db-conns must be 1 to 1000"},
           {{"-uploads-per-hour", "0"}, "-uploads-per-hour must be 1 to 1000000"},
           {{"-migrate-to", "/tmp/other.sqlite"}, "-migrate-to needs a postgres:// URI"},
           {{"-db", "postgres:///a", "-migrate-to", "postgres:///b"},
            "-migrate-to copies from an SQLite -db file"},
           {{"-db", "postgres:///a", "-backup", "/tmp/copy"}, "-backup copies an SQLite -db file"},
       }) {
    ProcessOutput run = runProcess(30s, program, args);
    ASSERT_TRUE(run.error) << args[0];
    EXPECT_EQ(run.error->message, "exit status 2") << args[0];
    EXPECT_TRUE(run.output.starts_with(message)) << run.output;
  }
}

}  // namespace
}  // namespace tarvo
