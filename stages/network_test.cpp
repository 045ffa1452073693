/*
 * Checks the network stage from its separate functions up to whole runs. networkResult, latencyMs
 * and splitHostPort get tables of fixed inputs; the transfer functions and httpExchange talk HTTP
 * to SpeedSite servers on loopback, which record what reached them; stageNetwork then runs as a
 * whole against the same servers. Worker threads write only to slots of their own and are joined
 * before the main thread reads the results. The cancellation tests first wait until a request has
 * reached the site, so that the stop falls into a running body.
 */
#include "stages/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <thread>

#include "platform/https_client.h"
#include "stages/network_test_site.h"
#include "stages/stage_testing.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::SpeedSite;
using Titles = std::vector<std::string>;

const std::string kLowDownload = "Download throughput is low";
const std::string kHighLatency = "Network latency is high";
const std::string kThroughputNotMeasured = "Internet throughput could not be measured";

std::vector<NetAdapter> twoAdapters() {
  return {
      {"Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", "Up", "866.7 Mbps", "3C-A9-F4-11-22-33", "802.11"},
      {"Ethernet", "Realtek PCIe GbE Family Controller", "Disconnected", "0 bps",
       "54-E1-AD-44-55-66", "802.3"}};
}

// A loopback address where nothing listens: taken from the system, then given back.
std::string closedAddress() {
  SpeedSite gone;
  // The string is built before `gone` is destroyed, while the acceptor can still name its port;
  // the destructor then closes the listener.
  return gone.address();
}

// Builds the input of networkResult. A transfer of 0 stands for one that measured nothing, while a
// missing latency and a latency of 0 differ: nullopt means no connection, 0 is a real reading of
// under one millisecond.
NetworkFigures figures(double download, double upload, std::optional<double> latency,
                       std::string dns = "ok", std::vector<NetAdapter> adapters = {}) {
  NetworkFigures f;
  f.download = download;
  f.upload = upload;
  f.latency = latency;
  f.dns = std::move(dns);
  f.adapters = std::move(adapters);
  return f;
}

TEST(NetworkResult, ScoreAndFindingsFromTheThreeFigures) {
  struct Case {
    double download, upload;
    std::optional<double> latency;
    int64_t score;
    Titles findings;
  };
  // The sums fit weights of 55, 30 and 15 points, reached in full at 100 Mbps down, 20 Mbps up and
  // 40 ms: 50, 10 and 80 give 27 + 15 + 7 = 49. The 19.99 row expects 11 + 7 + 4 = 22: its
  // download scores as 20 Mbps does, yet already raises the finding.
  for (const auto& c : std::vector<Case>{
           {100, 20, 40, 100, {}},
           {500, 100, 0.4, 100, {}},  // each part capped; under 1 ms counts as 1 ms
           {500, 100, 0, 100, {}},    // a loopback connect of 0 whole ms
           // No connection to the probe: the full 15 points and no finding.
           {0, 0, std::nullopt, 15, {kThroughputNotMeasured}},
           // A failed download beside a working upload raises neither throughput finding.
           {0, 20, std::nullopt, 45, {}},
           {0.04, 0, std::nullopt, 15, {kLowDownload}},  // measured, however little
           {20, 0, 120, 15, {}},  // 11 + 0 + 4: both limits are not yet findings
           {19.99, 5, 120.2, 22, {kLowDownload, kHighLatency}},
           {50, 10, 80, 49, {}},  // 27.5, 15 and 7.5 points, each cut before the sum
       }) {
    auto r = networkResult(figures(c.download, c.upload, c.latency), "127.0.0.9");
    EXPECT_EQ(r.status, "done");
    EXPECT_EQ(r.score, c.score) << c.download << " / " << c.upload << " / "
                                << c.latency.value_or(-1);
    EXPECT_EQ(titles(*r.findings), c.findings)
        << c.download << " / " << c.upload << " / " << c.latency.value_or(-1);
  }
}

TEST(NetworkResult, MetricsSummaryAndFindingTexts) {
  auto r = networkResult(figures(12.345, 3.26, 150.4, "ok", twoAdapters()), "127.0.0.9");
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metricUnit("Download", "12.3", "Mbps"),
                            metricUnit("Upload", "3.3", "Mbps"),
                            metricUnit("Latency", "150", "ms"),
                            metric("DNS", "ok"),
                            metric("Adapter", "Wi-Fi · Up · 866.7 Mbps"),
                            metric("Adapter", "Ethernet · Disconnected · 0 bps"),
                        }));
  EXPECT_EQ(r.summary, "12.3 Mbps down · 3.3 Mbps up · 150 ms latency");
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{
                finding("warn", kLowDownload,
                        "The 10 MB test averaged 12.3 Mbps. Wi-Fi signal, the router or the ISP "
                        "may be the limit.",
                        "Test on Ethernet or next to the router; check for background downloads."),
                finding("warn", kHighLatency, "TCP latency to 127.0.0.9 averaged 150 ms.",
                        "Check Wi-Fi signal and router load; prefer Ethernet for calls and "
                        "gaming."),
            }));

  // Failed transfers and no connection measured nothing: no invented 0 anywhere.
  r = networkResult(
      figures(0, 0, std::nullopt, "lookup tarvopc.example: Name or service not known",
              {NetAdapter{
                  .name = "eth0", .desc = "", .state = "Up", .speed = "", .mac = "", .type = ""}}),
      "::1");
  // An adapter without a speed is listed by name and state alone, with no dangling separator, and
  // a failed lookup shows its error text in place of "ok".
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Download", "not reported"),
                            metric("Upload", "not reported"),
                            metric("Latency", "not reported"),
                            metric("DNS", "lookup tarvopc.example: Name or service not known"),
                            metric("Adapter", "eth0 · Up"),
                        }));
  EXPECT_EQ(r.summary, "Throughput and latency not reported");
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding(
                "warn", kThroughputNotMeasured,
                "The speed endpoint did not respond. The local adapter was still enumerated.",
                "Check the internet connection and retry.")}));
}

// Each connect time is cut to whole milliseconds before averaging, but the mean is not: 12.9 and
// 14.2 ms become 12 and 14, mean 13, where the uncut mean would be 13.55. No connects give 0
// instead of a division by zero.
TEST(LatencyMs, WholeMillisecondsThenTheMean) {
  using std::chrono::nanoseconds;
  struct Case {
    std::vector<nanoseconds> connects;
    double want;
  };
  for (const auto& c : std::vector<Case>{
           {{12'900'000ns, 14'200'000ns}, 13},
           {{999'999ns}, 0},
           {{1ms, 2ms}, 1.5},
           {{}, 0},
       })
    EXPECT_DOUBLE_EQ(latencyMs(c.connects), c.want) << c.connects.size();
}

// The port has to be plain digits from 1 to 65535, so "+44" and "44x" are refused along with 0 and
// 65536. An IPv6 host needs brackets, which the result drops; without them its last colon would be
// ambiguous.
TEST(SplitHostPort, HostAndPortOrNothing) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, uint16_t>> want;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.0.9:443", {{"127.0.0.9", 443}}},
           {"localhost:65535", {{"localhost", 65535}}},
           {"[::1]:8443", {{"::1", 8443}}},
           {"127.0.0.9", std::nullopt},
           {"127.0.0.9:", std::nullopt},
           {":443", std::nullopt},
           {"host:0", std::nullopt},
           {"host:65536", std::nullopt},
           {"host:44x", std::nullopt},
           {"host:+44", std::nullopt},
           {"::1:443", std::nullopt},
           {"[::1]443", std::nullopt},
           {"", std::nullopt},
       }) {
    auto got = splitHostPort(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::make_pair(got->host, got->port), *c.want) << c.text;
    }
  }
}

// The two directions differ: a download is refused even at 204 and 206, as neither is the full
// payload asked for, while an upload is accepted at 200, 201 and 299 and refused at 300.
TEST(Transfers, OnlyTheirSuccessStatusesCount) {
  SpeedSite site;
  struct Case {
    int status;
    std::string error;  // "" for success
  };
  for (const auto& c :
       std::vector<Case>{{200, ""}, {204, "HTTP 204"}, {206, "HTTP 206"}, {404, "HTTP 404"}}) {
    site.downloadStatus(c.status);
    // 123457 is no multiple of the site's 64 KiB block, so the body goes out as 65536 + 57921
    // bytes and the short last piece has to be counted too.
    auto d = downloadTest(std::stop_token{}, site.base() + "/api/speed?bytes=123457");
    if (c.error.empty()) {
      ASSERT_TRUE(d) << d.error().message;
      EXPECT_EQ(d->bytes, 123457u);
      EXPECT_GT(d->seconds, 0);
    } else {
      ASSERT_FALSE(d) << c.status;
      EXPECT_EQ(d.error().message, c.error);
    }
  }
  for (const auto& c :
       std::vector<Case>{{200, ""}, {201, ""}, {299, ""}, {300, "HTTP 300"}, {500, "HTTP 500"}}) {
    site.uploadStatus(c.status);
    auto u = uploadTest(std::stop_token{}, site.base() + "/api/speed", 1000);
    if (c.error.empty()) {
      ASSERT_TRUE(u) << u.error().message;
      EXPECT_GT(*u, 0);
    } else {
      ASSERT_FALSE(u) << c.status;
      EXPECT_EQ(u.error().message, c.error);
    }
  }

  // What the site is sent: the whole payload, declared and typed, new random bytes each time.
  site.uploadStatus(200);
  ASSERT_TRUE(uploadTest(std::stop_token{}, site.base() + "/api/speed", 300'000));
  ASSERT_TRUE(uploadTest(std::stop_token{}, site.base() + "/api/speed", 300'000));
  auto got = site.requests();
  ASSERT_GE(got.size(), 2u);
  const auto& a = got[got.size() - 2];
  const auto& b = got.back();
  EXPECT_EQ(b.method, "POST");
  EXPECT_EQ(b.contentType, "application/octet-stream");
  EXPECT_EQ(b.contentLength, "300000");
  EXPECT_EQ(b.bodyBytes, 300'000u);
  // Equal starts would mean that the payload is reused. The check against zeros below is needed as
  // well, since the inequality would still hold if just one of the two bodies were blank.
  EXPECT_NE(a.bodyStart, b.bodyStart);
  EXPECT_NE(b.bodyStart, std::string(64, '\0'));
}

TEST(Transfers, ShareOneConnectionWithTheReportUpload) {
  SpeedSite site;
  ASSERT_TRUE(downloadTest(std::stop_token{}, site.base() + "/api/speed?bytes=100000"));
  ASSERT_TRUE(uploadTest(std::stop_token{}, site.base() + "/api/speed", 100'000));
  auto posted = httpPost(site.base() + "/api/speed", "application/json", "{}", 5s, 4096);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->body, R"({"bytes":2})");
  EXPECT_EQ(site.requests().size(), 3u);
  EXPECT_EQ(site.connections(), 1);
}

// One exchange of the mix the threads below send, with the answer it must get: a GET of `size`
// bytes keeping the first `keep`, or a POST of `size` bytes answered with its length.
struct Mixed {
  bool post;
  size_t size, keep;
};

// thread * 25 + i numbers the exchanges without repeats as long as i stays below 25, so an answer
// that reached the wrong thread shows by its length. Example: thread 1, i 3 is number 28, a POST
// of 1000 + 1201 * 28 = 34628 bytes with keep 111. A GET keeps less than its size; a POST's short
// JSON answer fits whole into its keep of at least 37.
Mixed mixed(int thread, int i) {
  size_t size = 1000 + 1201 * static_cast<size_t>(thread * 25 + i);  // no two alike
  return {i % 2 == 1, size, static_cast<size_t>(i * 37)};
}

[[nodiscard]] std::expected<HttpAnswer, HttpError> sendMixed(const SpeedSite& site, const Mixed& m,
                                                             std::stop_token stop = {}) {
  HttpExchange request;
  request.url = site.base() + "/api/speed";
  if (m.post) {
    request.method = "POST";
    request.contentType = "application/octet-stream";
    request.body.assign(m.size, 'u');
  } else {
    request.url += "?bytes=" + std::to_string(m.size);
  }
  request.limit = 20s;
  request.keep = m.keep;
  // Reads on past `keep`, because checkAnswer wants bodyBytes to be the full size even where only
  // a few bytes, or none, are kept.
  request.readToEnd = true;
  request.stop = std::move(stop);
  return httpExchange(std::move(request));
}

// Whether the answer is the one `m` must get; "" when it is, else what is wrong.
std::string checkAnswer(const Mixed& m, const std::expected<HttpAnswer, HttpError>& got) {
  if (!got) return got.error().message;
  std::string whole =
      m.post ? R"({"bytes":)" + std::to_string(m.size) + "}" : std::string(m.size, 'x');
  std::string want = whole.substr(0, m.keep);
  // The kept prefix alone would not tell one GET from another, since their bodies are all 'x'; the
  // full byte count does.
  if (got->status != 200 || !got->bodyError.empty() || got->body != want ||
      got->bodyBytes != whole.size())
    return (m.post ? "POST " : "GET ") + std::to_string(m.size) + ": HTTP " +
           std::to_string(got->status) + ", " + std::to_string(got->bodyBytes) + " bytes, kept " +
           got->body.substr(0, 40) + " " + got->bodyError;
  return "";
}

TEST(Transfers, ThreadsAtOnceEachGetTheirOwnAnswers) {
  SpeedSite site;
  constexpr int kThreads = 4, kEach = 25;
  // One slot per thread, created before the threads start and never resized while they run, so
  // each can append to its own without a lock. The slots are read after the block below has joined
  // the threads.
  std::vector<std::vector<std::string>> wrong(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int n = 0; n < kThreads; ++n)
      threads.emplace_back([&, n] {
        for (int i = 0; i < kEach; ++i) {
          Mixed m = mixed(n, i);
          if (auto problem = checkAnswer(m, sendMixed(site, m)); !problem.empty())
            wrong[n].push_back(problem);
        }
      });
  }
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(wrong[n], std::vector<std::string>{}) << n;
  EXPECT_EQ(site.requests().size(), size_t{kThreads * kEach});
  // The pool is shared: never more connections than transfers at once.
  EXPECT_LE(site.connections(), kThreads);
}

TEST(Transfers, OneCancelledWhileOthersGoOn) {
  SpeedSite slow, site;
  // Unstopped, 10,000,000 bytes in steps of 1 KiB every 200 ms would take over half an hour, so a
  // victim that ends within the second allowed below was ended by the cancellation.
  slow.slowDownload();
  constexpr int kOthers = 3, kAfter = 5;
  std::atomic<bool> cancelled = false;
  std::vector<std::vector<std::string>> wrong(kOthers);
  std::vector<int> afterCancel(kOthers, 0);
  std::stop_source cancel;
  std::expected<HttpAnswer, HttpError> cut;
  std::chrono::steady_clock::time_point asked, ended;
  bool downloading = false;
  {
    std::vector<std::jthread> others;
    for (int n = 0; n < kOthers; ++n)
      others.emplace_back([&, n] {
        // Until a few exchanges started after the cancellation have ended; bounded in any case.
        for (int i = 0; i < 400 && afterCancel[n] < kAfter; ++i) {
          // Read before the exchange begins: one already under way when the flag was set must not
          // count as started after the cancellation.
          bool late = cancelled;
          Mixed m = mixed(n, i % 25);
          if (auto problem = checkAnswer(m, sendMixed(site, m)); !problem.empty())
            wrong[n].push_back(problem);
          if (late) ++afterCancel[n];
        }
      });
    std::jthread victim([&] {
      cut = sendMixed(slow, {false, 10'000'000, 100}, cancel.get_token());
      ended = std::chrono::steady_clock::now();
    });
    // A false result is only stored here and asserted after the block: the stop is sent in either
    // case, so that the victim and the other threads can finish and join.
    downloading = slow.waitForRequests(1, 20s);
    if (downloading) std::this_thread::sleep_for(300ms);  // the body is on its way
    asked = std::chrono::steady_clock::now();
    cancelled = true;
    cancel.request_stop();
  }
  ASSERT_TRUE(downloading);
  EXPECT_LT(ended - asked, 1s);
  // A stop after the header has arrived is no failed exchange: the answer comes back with its
  // status, the cancellation in bodyError and the bytes received until then.
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->bodyError, "context canceled");
  // WinHTTP may hold back the first few KiB that trickled in; what came is counted and kept.
  EXPECT_LT(cut->bodyBytes, 10'000'000u);
  EXPECT_EQ(cut->body, std::string(std::min<uint64_t>(cut->bodyBytes, 100), 'x'));
  for (int n = 0; n < kOthers; ++n) {
    EXPECT_EQ(wrong[n], std::vector<std::string>{}) << n;
    EXPECT_EQ(afterCancel[n], kAfter) << n;
  }
}

// The stage against a loopback site, a loopback latency probe and the loopback name.
struct StageRun {
  std::vector<std::string> log;
  std::vector<Sample> samples;
  StageResult result;
};

StageRun runStage(const std::string& site, const std::string& probe,
                  const std::string& companionHost, std::stop_token token = {}) {
  AppConfig config;
  config.site = site;
  App app(std::move(config));
  NetworkStageOptions o;
  o.adapters = twoAdapters;
  o.latencyProbe = probe;
  o.companionHost = companionHost;
  auto r = stageNetwork(app, token, o);
  // EXPECT and not ASSERT, as gtest's fatal assertions need a function returning void; on an error
  // the caller gets an empty StageResult.
  EXPECT_TRUE(r);
  return {logMessages(app), app.samplesSnapshot(), r ? *r : StageResult{}};
}

// Turns a metric's text back into a number: 0 for "not reported" and -1 for a label that is not
// there, so both fail a check for > 0 yet stay distinct.
double metricValue(const StageResult& r, const std::string& label) {
  for (const auto& m : *r.metrics)
    if (m.label == label) return m.value == "not reported" ? 0 : std::stod(m.value);
  return -1;
}

TEST(StageNetwork, MeasuresAgainstTheSpeedEndpoint) {
  struct Case {
    int download, upload;
    std::string siteSuffix;
    bool downloaded, uploaded;
    Titles findings;
  };
  // The rows cover both transfers working, only the upload, and neither. The slashes after the
  // site's address must not show in the request targets checked below.
  for (const auto& c : std::vector<Case>{
           {200, 200, "", true, true, {}},
           {204, 201, "///", false, true, {}},
           {206, 500, "/", false, false, {kThroughputNotMeasured}},
       }) {
    // The probe is a site of its own, so its connection count holds the latency connects alone and
    // none from the transfers.
    SpeedSite site, probe;
    site.downloadStatus(c.download);
    site.uploadStatus(c.upload);
    StageRun run = runStage(site.base() + c.siteSuffix, probe.address(), "localhost");
    const StageResult& r = run.result;
    std::string what = std::to_string(c.download) + "/" + std::to_string(c.upload);

    EXPECT_EQ(r.status, "done") << what;
    EXPECT_EQ(metricValue(r, "Download") > 0, c.downloaded) << what;
    EXPECT_EQ(metricValue(r, "Upload") > 0, c.uploaded) << what;
    EXPECT_EQ(titles(*r.findings), c.findings) << what;
    if (!c.downloaded && !c.uploaded) {
      EXPECT_LE(r.score, 15) << what;
    }
    EXPECT_EQ(labels(*r.metrics),
              (Titles{"Download", "Upload", "Latency", "DNS", "Adapter", "Adapter"}));
    EXPECT_EQ((*r.metrics)[3], metric("DNS", "ok"));
    EXPECT_EQ(probe.connections(), 5) << what;

    auto got = site.requests();
    // One GET, then one POST: a failed download is not retried and does not keep the upload from
    // running.
    ASSERT_EQ(got.size(), 2u) << what;
    EXPECT_EQ(got[0].method + " " + got[0].target, "GET /api/speed?bytes=10000000");
    EXPECT_EQ(got[1].method + " " + got[1].target, "POST /api/speed");
    EXPECT_EQ(got[1].bodyBytes, 5'242'880u);

    // One sample per finished transfer, carrying its rate.
    std::vector<double> rates;
    for (const auto& s : run.samples) {
      EXPECT_EQ(s.label, "network");
      rates.push_back(s.net);
    }
    std::vector<double> want;
    if (c.downloaded) want.push_back(metricValue(r, "Download"));
    if (c.uploaded) want.push_back(metricValue(r, "Upload"));
    ASSERT_EQ(rates.size(), want.size()) << what;
    // The metric shows one decimal, so a rate in full precision may lie up to half a tenth away:
    // 12.345 against 12.3 is 0.045.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(rates[i], want[i], 0.05) << what;

    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "Found 2 adapter(s); measuring gateway latency",
                           "Downloading a real 10 MB payload from localhost",
                           "Uploading a 5 MB payload",
                           "Checking DNS and adapter link state",
                       }));
  }
}

TEST(StageNetwork, NothingReachableStillFinishes) {
  const std::string closed = closedAddress();
  // Sites from which no request can be built, or that nobody answers.
  for (const std::string& site :
       std::vector<std::string>{"::not a url::", "ftp://" + closed, "", "http://" + closed,
                                "http://exa mple.invalid/"}) {
    // The .invalid domain is reserved for names that do not exist, so the lookup is expected to
    // fail whatever network the tests run on.
    StageRun run = runStage(site, closed, "nonexistent.invalid");
    const StageResult& r = run.result;
    EXPECT_EQ(r.status, "done") << site;
    EXPECT_EQ(r.score, 15) << site;  // only the latency part, full without a connection
    EXPECT_EQ(r.summary, "Throughput and latency not reported") << site;
    EXPECT_EQ(titles(*r.findings), Titles{kThroughputNotMeasured}) << site;
    EXPECT_TRUE(run.samples.empty()) << site;
    const std::string dns = (*r.metrics)[3].value;
    // The prefix is 28 characters long, so a longer text means that a reason follows; its wording
    // is left open.
    EXPECT_TRUE(dns.starts_with("lookup nonexistent.invalid: ") && dns.size() > 28) << dns;
  }
}

TEST(StageNetwork, CancelEndsASlowDownloadAtOnce) {
  SpeedSite site;
  site.slowDownload();
  std::stop_source cancel;
  StageRun run;
  // The stage gets a thread of its own so that the stop can be sent from here. `run` is read only
  // after the join, and the ASSERT waits until then too: leaving the test with the thread still
  // joinable would terminate the program.
  std::thread stage(
      [&] { run = runStage(site.base(), site.address(), "localhost", cancel.get_token()); });
  bool downloading = site.waitForRequests(1, 20s);
  if (downloading) std::this_thread::sleep_for(300ms);  // the body is on its way
  auto asked = std::chrono::steady_clock::now();
  cancel.request_stop();
  stage.join();
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(downloading);
  EXPECT_LT(took, 1s);
  // Both transfers count as failed: the upload starts after the cancellation.
  EXPECT_EQ(run.result.status, "done");
  EXPECT_EQ(titles(*run.result.findings), Titles{kThroughputNotMeasured});
  EXPECT_EQ(site.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvo
