/*
 * Drives Routes::handle with hand-built requests against a real App, with no agent server in
 * between, and reads the effects back through the App's snapshots. The fixture builds the App from
 * stages that finish at once or hold until cancelled, and gives it a temporary folder for its
 * reports. The upload tests add a test site that records what reached it and answers as told, so
 * both ends of an exchange can be checked. A scan outlives the request that starts it, so a test
 * must wait for its end before it relies on the report.
 */
#include "web/routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "platform/clock.h"
#include "testing/test_support.h"
#include "web/embedded.h"
#include "web/test_http.h"
#include "web/url_text.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// The Host header that call sends by default. Its host part equals the addrHost given to
// RouteSettings, so a request passes the Host check unless the test names another host.
constexpr char kHost[] = "127.0.0.1:12399";
constexpr char kCompanion[] = "https://tarvopc.example";

// Every stage finishes at once.
StageTable quickStages() {
  // Takes one entry per catalogue definition under the same key, so the table follows the
  // catalogue when stages are added or removed.
  StageTable table;
  for (const auto& s : stageDefs())
    table.push_back({s.key, [](App&, std::stop_token) -> Result<StageResult> {
                       return StageResult{"done", 80, "fine", std::nullopt, std::nullopt};
                     }});
  return table;
}

// The first stage runs until the scan is cancelled.
StageTable holdingStages() {
  StageTable table = quickStages();
  // Only the function of the first entry is replaced. Its key and the stages behind it stay as
  // they were, so the scan gets stuck at its very start.
  table[0].run = [](App&, std::stop_token token) -> Result<StageResult> {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so nothing but a stop request on the token ends this wait. That
    // is why the mutex and the condition variable can be locals that no other code signals.
    cv.wait(lock, token, [] { return false; });
    return StageResult{"done", 0, "stopped", std::nullopt, std::nullopt};
  };
  return table;
}

class RoutesTest : public ::testing::Test {
 protected:
  // Can be called again within a test to change the stages, the site or the limit. The App is
  // built anew each time, while the report folder carries over from the one before.
  void makeApp(StageTable stages, std::string site = kCompanion,
               std::chrono::milliseconds uploadLimit = 30s) {
    // Routes holds a reference to the App and a subscription taken from it, so it has to go first.
    routes_.reset();
    app_.reset();
    AppConfig config;
    config.site = std::move(site);
    config.stages = std::move(stages);
    config.reportDir = reports_.path();
    app_ = std::make_unique<App>(std::move(config));
    routes_ = std::make_unique<Routes>(
        *app_,
        RouteSettings{kCompanion, "127.0.0.1", "<!doctype html><title>t</title>", uploadLimit});
  }
  void SetUp() override { makeApp(quickStages()); }

  // An empty origin means that no Origin header was sent, and a host of nullopt that there was no
  // Host header. The version, hostRepeated and bodyCut keep their defaults; a test that needs
  // others builds its own HttpRequest.
  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& origin = "",
                    std::optional<std::string> host = std::string(kHost)) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    r.body = body;
    r.origin = origin;
    r.host = std::move(host);
    return routes_->handle(r);
  }
  // Turns a missing header into a visible word, so one comparison covers both presence and value
  // and a failure prints which of the two was wrong.
  static std::string header(const HttpResponse& r, const std::string& name) {
    const std::string* v = r.header(name);
    return v ? *v : "<absent>";
  }
  std::string status() {
    return nlohmann::json::parse(app_->snapshotJSON())["status"].get<std::string>();
  }
  // The deadline makes a scan that hangs fail the test instead of blocking it. A failed ASSERT
  // leaves only this helper; the calling test runs on.
  void finishScan() { ASSERT_TRUE(app_->waitForScan(std::chrono::steady_clock::now() + 10s)); }

  // Destruction runs against the order of declaration: routes_ first, then the App it refers to,
  // then the folder that App was given for its reports.
  TempFolder reports_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Routes> routes_;
};

// Checks the whole shape of a plain-text refusal, including the newline behind the message. The
// nosniff header is expected here because a Host refusal returns before handle sets its common
// headers and so must bring its own.
void expectError(const HttpResponse& r, int status, const std::string& text) {
  EXPECT_EQ(r.status, status) << text;
  EXPECT_EQ(r.body, text + "\n");
  // The ASSERT guards the dereference below it. It ends this helper only, so the caller goes on to
  // its next check.
  ASSERT_TRUE(r.header("Content-Type")) << text;
  EXPECT_EQ(*r.header("Content-Type"), "text/plain; charset=utf-8") << text;
  ASSERT_TRUE(r.header("X-Content-Type-Options")) << text;
  EXPECT_EQ(*r.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(RoutesTest, FixedAnswersOfEveryRoute) {
  // The health route is not marked as POST only, so every method gets the same answer. The query
  // string checks that routing compares the path alone.
  for (const char* method : {"GET", "POST", "PUT", "HEAD"}) {
    HttpResponse health = call(method, "/healthz?probe=1");
    EXPECT_EQ(health.status, 200) << method;
    EXPECT_EQ(health.body, R"({"ok":true})") << method;
    EXPECT_EQ(header(health, "Content-Type"), "application/json");
  }

  HttpResponse page = call("GET", "/?from=banner");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><title>t</title>");
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(page, "Cache-Control"), "no-store");

  HttpResponse state = call("GET", "/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, app_->snapshotJSON());
  EXPECT_EQ(header(state, "Content-Type"), "application/json");
  EXPECT_EQ(header(state, "Cache-Control"), "no-store");
  app_->setAudio("left", "", "");  // a change shows in the very next answer
  EXPECT_EQ(call("GET", "/api/state").body, app_->snapshotJSON());
  EXPECT_NE(call("GET", "/api/state").body.find("Audio check: left"), std::string::npos);

  HttpResponse events = call("GET", "/api/events");
  EXPECT_TRUE(events.eventStream);
  EXPECT_EQ(header(events, "Content-Type"), "text/event-stream");
  EXPECT_EQ(header(events, "Cache-Control"), "no-store");
  EXPECT_EQ(header(events, "Connection"), "keep-alive");
  EXPECT_EQ(header(events, "X-Accel-Buffering"), "no");

  // A path must match a table entry whole and in the same case, so a trailing slash or capitals
  // make it an unknown one.
  for (const char* path : {"/index.html", "/api/state/", "/healthz/", "/api", "/API/STATE"})
    expectError(call("GET", path), 404, "404 page not found");
  expectError(call("GET", "/api/report"), 404, "no report yet");
  for (const char* path :
       {"/api/start", "/api/cancel", "/api/upload", "/api/gpu", "/api/display", "/api/audio"}) {
    // Methods are compared with case, so "post" is turned away just like GET.
    for (const char* method : {"GET", "PUT", "post"}) {
      HttpResponse r = call(method, path);
      expectError(r, 405, "POST required");
      EXPECT_FALSE(r.header("Allow"));
    }
  }
  expectError(call("POST", "/api/upload"), 400, "run a scan first");
  EXPECT_EQ(status(), "idle");  // nothing above started a scan
}

TEST_F(RoutesTest, CorsHeaders) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost:5173", true},
      {"http://127.0.0.1:3000", true},
      {kCompanion, true},
      {"https://localhost:3000", false},
      {"http://127.0.0.1", false},
      {"https://tarvopc.example/", false},
      {"https://TARVOPC.example", false},
      {"http://localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The headers are set after routing, so a 404 must carry the same ones as a 200. Otherwise a
    // page from an admitted origin could not read the error.
    for (const char* path : {"/healthz", "/nowhere"}) {
      HttpResponse r = call("GET", path, "", c.origin);
      EXPECT_EQ(r.status, std::string(path) == "/healthz" ? 200 : 404) << c.origin;
      EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), c.allowed ? c.origin : "<absent>")
          << c.origin;
      EXPECT_EQ(header(r, "Vary"), c.allowed ? "Origin" : "<absent>") << c.origin;
      EXPECT_EQ(header(r, "Access-Control-Allow-Private-Network"), c.allowed ? "true" : "<absent>");
      EXPECT_EQ(header(r, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(header(r, "Access-Control-Allow-Headers"), "Content-Type");
      EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(r.header("Access-Control-Allow-Credentials"));
      EXPECT_FALSE(r.header("Access-Control-Max-Age"));
    }
  }

  // A preflight is answered by the wrapper alone, on any path, and starts nothing.
  for (const char* path : {"/api/start", "/no/such/path"}) {
    HttpResponse r = call("OPTIONS", path, "", "http://localhost:5173");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_EQ(header(r, "Vary"), "Origin");
  }
  EXPECT_EQ(status(), "idle");
}

TEST_F(RoutesTest, ForeignHostsAndCrossSitePostsHaveNoEffect) {
  // DNS rebinding: a foreign name for our address is refused whatever the path or method.
  for (const char* host : {"evil.example", "evil.example:12399", "198.51.100.4:12399"}) {
    expectError(call("GET", "/api/state", "", "", host), 403, "invalid Host header");
    expectError(call("POST", "/api/start", "", "", host), 403, "invalid Host header");
  }
  expectError(call("GET", "/healthz", "", "", std::nullopt), 400, "missing required Host header");
  // Two Host headers: which one a check reads and which one the client meant could differ.
  HttpRequest twice;
  twice.method = "POST";
  twice.target = "/api/start";
  twice.host = kHost;
  twice.hostRepeated = true;
  HttpResponse refused = routes_->handle(twice);
  expectError(refused, 400, "too many Host headers");
  EXPECT_TRUE(refused.close);
  HttpRequest old;
  old.method = "GET";
  old.target = "/healthz";
  // The version is held as major times ten plus minor. A missing Host is refused from 11 upwards
  // only, so this request goes past the Host check altogether.
  old.version = 10;
  EXPECT_EQ(routes_->handle(old).status, 200);  // HTTP/1.0 has no Host requirement

  // A foreign page's POST is refused, "null" included; it changes nothing.
  for (const char* origin :
       {"https://evil.example", "null", "http://127.0.0.1", "https://localhost:3000"}) {
    expectError(call("POST", "/api/start", "", origin), 403, "cross-origin request refused");
    expectError(call("POST", "/api/audio", R"({"heard":"both"})", origin), 403,
                "cross-origin request refused");
  }
  EXPECT_EQ(status(), "idle");
  // The refused audio bodies were valid JSON, so a post that had reached its handler in spite of
  // the 403 would show up here.
  EXPECT_FALSE(app_->hasAudio());
  // Reading is left to CORS: the answer is served, without an allow-origin line.
  EXPECT_EQ(call("GET", "/healthz", "", "https://evil.example").status, 200);

  // The page's own origin, the CORS origins and scripts without Origin may post.
  EXPECT_EQ(call("POST", "/api/audio", "{}", "http://" + std::string(kHost)).status, 200);
  EXPECT_EQ(call("POST", "/api/audio", "{}", kCompanion).status, 200);
  EXPECT_EQ(call("POST", "/api/audio", "{}", "http://localhost:5173").status, 200);
  EXPECT_EQ(call("POST", "/api/audio", "{}").status, 200);
  EXPECT_EQ(call("POST", "/api/audio", "{}", "http://localhost:12399", "localhost:12399").status,
            200);
}

TEST_F(RoutesTest, StartCancelAndReport) {
  // With the first stage held, the scan is certain to be still running at the second start, the
  // upload and the cancel. Quick stages could be through before any of these.
  makeApp(holdingStages());
  HttpResponse first = call("POST", "/api/start");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"started":true})");
  EXPECT_EQ(header(first, "Content-Type"), "application/json");
  expectError(call("POST", "/api/start"), 409, "a scan is already running");
  // A running scan has no report to give, so the handler refuses before it contacts the site.
  expectError(call("POST", "/api/upload"), 400, "run a scan first");

  expectError(call("GET", "/api/cancel"), 405, "POST required");
  EXPECT_EQ(status(), "running");
  HttpResponse cancel = call("POST", "/api/cancel");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, R"({"cancelled":true})");
  EXPECT_EQ(header(cancel, "Content-Type"), "application/json");
  // The answer to the cancel does not show that the scan has ended, so wait for that before
  // reading the error it leaves behind.
  finishScan();
  EXPECT_NE(app_->snapshotJSON().find(R"("error":"scan cancelled")"), std::string::npos);
  EXPECT_EQ(call("POST", "/api/cancel").status, 200);  // no scan: still fine

  // A targeted start reads the first "tests" value.
  makeApp(quickStages());
  // "%2C" decodes to a comma, so the first value names "memory" and "bogus". The unknown name does
  // not make the start fail.
  EXPECT_EQ(call("POST", "/api/start?tests=memory%2Cbogus&tests=cpu").status, 200);
  finishScan();
  std::vector<Stage> stages = app_->stagesSnapshot();
  // The number of skipped stages shows which names took effect. It depends on the catalogue from
  // which quickStages builds the table, so a change there can change the 9.
  EXPECT_EQ(std::count_if(stages.begin(), stages.end(),
                          [](const Stage& s) { return s.status == "skipped"; }),
            9);

  std::optional<Report> report = app_->reportSnapshot();
  ASSERT_TRUE(report);
  HttpResponse download = call("GET", "/api/report");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(header(download, "Content-Type"), "application/json");
  EXPECT_EQ(header(download, "Content-Disposition"),
            "attachment; filename=\"tarvo-deep-scan-" + report->id + ".json\"");
  // The download is the compact encoding plus one newline. The upload sends the same encoding
  // without it.
  EXPECT_EQ(download.body, *encodeCompact(*report) + "\n");

  // A new scan clears the report.
  makeApp(holdingStages());
  EXPECT_EQ(call("POST", "/api/start").status, 200);
  expectError(call("GET", "/api/report"), 404, "no report yet");
  // The held stage ends only on a stop request. Without this call finishScan would run into its
  // deadline.
  app_->stop();
  finishScan();
}

TEST_F(RoutesTest, BrowserResultBodies) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* text;  // the answer body for failures
  };
  // Byte positions in the messages count from 0. In {"fps":60,] the bracket stands at 10; in {fps}
  // the f is read as the start of "false", so the p at 2 is the character refused. A text that
  // merely stops, as after "tr", gets a message of its own.
  const Case cases[] = {
      {"/api/gpu", "", 400, "no JSON value: the text is empty"},
      {"/api/gpu", "  \n", 400, "no JSON value: the text is empty"},
      {"/api/gpu", "[]", 400, "expected an object, found a list"},
      {"/api/gpu", R"({"frames":1.5})", 400, "frames must be a whole number"},
      {"/api/gpu", R"({"fps":"60"})", 400, "fps must be a number"},
      {"/api/gpu", R"({"fps":1e400})", 400, "a number too large to read"},
      {"/api/gpu", R"({"fps":60)", 400, "the JSON text ends early"},
      {"/api/gpu", R"({"fps":tr)", 400, "the JSON text ends early"},
      {"/api/gpu", "{fps}", 400, "unexpected character at byte 2"},  // where "false" fails
      {"/api/gpu", R"({"fps":60,])", 400, "unexpected character at byte 10"},
      {"/api/display", R"({"measured":"yes"})", 400, "measured must be true or false"},
      {"/api/audio", R"({"heard":1})", 400, "heard must be text"},
      {"/api/audio", "null", 200, nullptr},
      // Only the first value counts; what follows is never read.
      {"/api/audio", R"({"heard":"left"} trailing {"heard":"right")", 200, nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"ok":true})");
      EXPECT_EQ(header(r, "Content-Type"), "application/json");
    } else if (c.text) {
      expectError(r, c.status, c.text);
    }
  }
  // The last row decides: its first value replaced the empty record that the "null" row had
  // posted, and the "right" behind it was not read.
  EXPECT_EQ(app_->audioValue()->heard, "left");

  // Unknown keys are ignored, null leaves the member zero, missing members stay empty.
  EXPECT_EQ(call("POST", "/api/gpu",
                 R"({"fps":59.5,"frames":600,"renderer":null,"extra":[1,2],"throttled":true})")
                .status,
            200);
  BrowserGPU gpu;
  gpu.fps = 59.5;
  gpu.frames = 600;
  gpu.throttled = true;
  // The whole record is compared, so a member filled by mistake from a null or an unknown key
  // would show as well.
  EXPECT_EQ(app_->gpuValue(), gpu);

  EXPECT_EQ(call("POST", "/api/display",
                 R"({"width":2560,"height":1440,"pixelRatio":1.5,"refreshHz":59.94,"fps":59.94,)"
                 R"("jitterMs":0.4,"colorDepth":30,"measured":true,"visibility":"visible"})")
                .status,
            200);
  // The values are given by position and so follow the member order of BrowserDisplay. The final
  // "" is the member that the body leaves out.
  EXPECT_EQ(app_->displayValue(),
            (BrowserDisplay{2560, 1440, 1.5, 59.94, 59.94, 0.4, 30, true, "visible", ""}));

  EXPECT_EQ(call("POST", "/api/audio", R"({"heard":"both"})").status, 200);
  EXPECT_EQ(app_->audioValue(), (BrowserAudio{"both", "", ""}));
}

TEST_F(RoutesTest, BodyCutAtTheLimit) {
  // The server hands over at most the limit and marks the rest as cut off.
  std::string object = R"({"heard":"right","comment":")" + std::string(1000, 'x') + "\"}";
  HttpRequest r;
  r.method = "POST";
  r.target = "/api/audio";
  r.host = kHost;
  // Blanks fill the body to exactly the limit. The object in front of them is complete, so the cut
  // mark must not matter.
  r.body = object + std::string(kBodyLimit - object.size(), ' ');
  r.bodyCut = true;
  EXPECT_EQ(routes_->handle(r).status, 200);
  EXPECT_EQ(app_->audioValue()->heard, "right");

  // This time the comment's string is still open where the body ends, so no complete value can be
  // read. The cut mark then makes the answer name the size instead of a JSON text that ends early.
  r.body = R"({"heard":"left","comment":")" + std::string(kBodyLimit, 'x');
  r.body.resize(kBodyLimit);
  expectError(routes_->handle(r), 400, "the body is larger than 1 MiB");
  EXPECT_EQ(app_->audioValue()->heard, "right");
}

// Answers that can take a while leave the I/O threads: the start's administrator check, the
// upload (on the pool for remote waits) and the decoding of browser results of up to 1 MiB.
TEST(RouteThreads, SlowAnswersRunOffTheIoThreads) {
  // The table's waiting class counts for POST only, which is why GET on "/api/audio" may stay on
  // an I/O thread: it gets its 405 at once. The query on the start path checks that the lookup
  // strips it first.
  const struct {
    std::string method, target;
    bool mayBlock, remote;
  } cases[] = {
      {"POST", "/api/start?tests=cpu", true, false}, {"POST", "/api/upload", true, true},
      {"POST", "/api/upload/delete", true, true},    {"POST", "/api/gpu", true, false},
      {"POST", "/api/display", true, false},         {"POST", "/api/audio", true, false},
      {"POST", "/api/cancel", false, false},         {"GET", "/api/state", false, false},
      {"GET", "/api/audio", false, false},
  };
  for (const auto& [method, target, mayBlock, remote] : cases) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    EXPECT_EQ(Routes::mayBlock(r), mayBlock) << method << " " << target;
    EXPECT_EQ(Routes::waitsOnRemote(r), remote) << method << " " << target;
  }
}

TEST(EmbeddedPage, BuiltInWithTheSiteFilledIn) {
  std::string_view page = embeddedPage();
  EXPECT_TRUE(page.starts_with("<!doctype html>") || page.starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(page.find("@TARVO_SITE"), std::string_view::npos);
  // An empty companion origin makes originAllowed admit no remote page at all, so a site value
  // from which no origin can be read has to fail here.
  EXPECT_FALSE(urlOrigin(buildSite()).empty()) << buildSite();
}

class UploadTest : public RoutesTest {
 protected:
  // Runs a quick scan on an App whose site is `site`, so a report exists.
  void scanWithSite(const std::string& site, std::chrono::milliseconds limit = 30s) {
    makeApp(quickStages(), site, limit);
    // The upload handler needs a report, so the scan is started and waited for before any test
    // talks to the site.
    ASSERT_EQ(call("POST", "/api/start").status, 200);
    finishScan();
  }
  std::string stateText() { return app_->snapshotJSON(); }
  testing::TestSite site_;
};

TEST_F(UploadTest, SuccessSendsTheReportAndStoresTheAddress) {
  // The App from SetUp has kCompanion as its site. Building a new one here directs the upload to
  // the test site.
  scanWithSite(site_.base());
  // There is no deleteToken in this answer, so uploadReport drops the id too. The address and the
  // body passed on to the page are not affected by that.
  const std::string answer = R"({"id":"r1","url":"https://reports.example/r/r1"})";
  site_.answer(201, answer);
  HttpResponse r = call("POST", "/api/upload");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, answer);
  EXPECT_EQ(header(r, "Content-Type"), "application/json");

  auto sent = site_.last();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "POST");
  EXPECT_EQ(sent->target, "/api/deep-reports");
  EXPECT_EQ(sent->contentType, "application/json");
  EXPECT_EQ(sent->body, *encodeCompact(*app_->reportSnapshot()));
  // An upload carries no credentials. The Authorization header belongs to the removal alone.
  EXPECT_FALSE(sent->headers.contains("authorization"));
  EXPECT_FALSE(sent->headers.contains("cookie"));
  EXPECT_NE(stateText().find(R"("uploadUrl":"https://reports.example/r/r1")"), std::string::npos);
  EXPECT_NE(stateText().find("Report uploaded: https://reports.example/r/r1"), std::string::npos);
}

TEST_F(UploadTest, SitePathsAndRelativeAddresses) {
  // Trailing slashes are stripped before both joins, while the site's own path is kept. The
  // request goes to "/base/api/deep-reports", and the url "/r/abc" is put behind "/base" instead
  // of replacing it.
  scanWithSite(site_.base() + "/base//");
  site_.answer(200, R"({"id":"abc","url":"/r/abc"})");
  EXPECT_EQ(call("POST", "/api/upload").status, 200);
  EXPECT_EQ(site_.last()->target, "/base/api/deep-reports");
  EXPECT_NE(stateText().find("\"uploadUrl\":\"" + site_.base() + "/base/r/abc\""),
            std::string::npos);

  // An answer that is not JSON still counts; the address is then empty.
  site_.answer(200, "stored");
  HttpResponse r = call("POST", "/api/upload");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "stored");
  // The second upload succeeded without an address, and this must also clear the one that the
  // first upload left in the State.
  EXPECT_EQ(stateText().find("uploadUrl"), std::string::npos);
  EXPECT_NE(stateText().find(R"("message":"Report uploaded: "})"), std::string::npos);
}

TEST_F(UploadTest, AnswerAfterANewScanStartedLeavesTheNewStateAlone) {
  scanWithSite(site_.base());
  site_.answer(201, R"({"url":"https://reports.example/r/old"})");
  // The delay opens a window between the arrival of the report and the answer, and the next scan
  // is started inside it.
  site_.answerAfter(1500ms);
  std::thread upload([this] { EXPECT_EQ(call("POST", "/api/upload").status, 200); });
  // The report has reached the site; the user starts the next scan before it answers.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       site_.received() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(site_.received(), 1u);
  ASSERT_TRUE(app_->startWithTests({}));
  // After the join the handler has handed its answer to the App under the old report's id. Only
  // then do the checks below show that the new State did not take it.
  upload.join();
  finishScan();
  EXPECT_EQ(stateText().find("uploadUrl"), std::string::npos);
  EXPECT_EQ(stateText().find("Report uploaded"), std::string::npos);

  // The new scan's own report takes its own upload's address.
  site_.answerAfter(0ms);
  // The site still gives the same answer, hence the "old" in the address. What differs is that the
  // report id now belongs to the current State.
  EXPECT_EQ(call("POST", "/api/upload").status, 200);
  EXPECT_NE(stateText().find(R"("uploadUrl":"https://reports.example/r/old")"), std::string::npos);
}

TEST_F(UploadTest, Failures) {
  scanWithSite(site_.base());
  site_.answer(500, "  disk full \n");
  // The site's 500 becomes a 502, since it is the host behind the agent that failed. The blanks
  // around its text are trimmed.
  expectError(call("POST", "/api/upload"), 502, "upload failed: disk full");

  // Only the first 4096 bytes of an answer are read, on both paths.
  site_.answer(500, std::string(10000, 'e'));
  // The 4096 repeats kUploadAnswerLimit, which is local to the upload code, so a change there has
  // to be made here too.
  expectError(call("POST", "/api/upload"), 502, "upload failed: " + std::string(4096, 'e'));
  site_.answer(200, std::string(10000, 'k'));
  // An overlong answer with a good status is cut and still counts as a finished upload, although
  // the cut text is no JSON.
  EXPECT_EQ(call("POST", "/api/upload").body, std::string(4096, 'k'));

  // Nobody listening.
  std::string closedSite;
  {
    // Borrows an address that was in use a moment ago. The inner scope ends the test site, so the
    // connection finds no listener there.
    testing::TestSite gone;
    closedSite = gone.base();
  }
  scanWithSite(closedSite);
  HttpResponse refused = call("POST", "/api/upload");
  EXPECT_EQ(refused.status, 502);
  // The rest of the message comes from the HTTP client, so only the prefix is fixed here.
  EXPECT_TRUE(refused.body.starts_with("upload failed: ")) << refused.body;

  // A site that never answers is given up at the limit.
  scanWithSite(site_.base(), 300ms);
  site_.neverAnswer();
  HttpResponse silent = call("POST", "/api/upload");
  EXPECT_EQ(silent.status, 502);
  EXPECT_TRUE(silent.body.starts_with("upload failed: ")) << silent.body;
  EXPECT_EQ(stateText().find("uploadUrl"), std::string::npos);

  // A site value that is no URL at all cannot even be asked.
  scanWithSite("::not a url::");
  // A request that cannot be built is reported as 500, because the fault lies with the agent's
  // settings and no other host took part.
  EXPECT_EQ(call("POST", "/api/upload").status, 500);
}

class UploadRemovalTest : public UploadTest {
 protected:
  // The receipt lies in the report folder under the id of the current report. The snapshot is
  // dereferenced without a check, so call this only after a finished scan.
  std::filesystem::path receiptFile() {
    return reports_.path() / ("deep-scan-" + app_->reportSnapshot()->id + ".upload.json");
  }
  // Gives "" for a file that cannot be opened, and parsing that as JSON then fails the test.
  static std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Made of characters that isBearerToken accepts, '-' and '_' among them, and distinctive enough
  // that finding it in the State can be no coincidence.
  static constexpr char kToken[] = "Tk-9_x2QbZl0v1Rr3YcE7w8uHnJpLmKoIgFdSaWeXqT";
  const std::string answer_ =
      std::string(R"({"id":"r1","url":"/r/r1","deleteToken":")") + kToken + R"("})";
};

TEST_F(UploadRemovalTest, TheUploaderTakesTheReportBack) {
  scanWithSite(site_.base());
  expectError(call("POST", "/api/upload/delete"), 404, "no upload to remove");
  expectError(call("GET", "/api/upload/delete"), 405, "POST required");

  site_.answer(201, answer_);
  ASSERT_EQ(call("POST", "/api/upload").status, 200);
  auto receipt = nlohmann::json::parse(readFile(receiptFile()));
  EXPECT_EQ(receipt["id"], "r1");
  // The receipt holds the address already made absolute, although the site answered with a path.
  EXPECT_EQ(receipt["url"], site_.base() + "/r/r1");
  EXPECT_EQ(receipt["deleteToken"], kToken);
  EXPECT_TRUE(parseRfc3339(receipt["uploadedAt"].get<std::string>())) << receipt;
  EXPECT_EQ(stateText().find(kToken), std::string::npos) << "the token never reaches the State";

  // The site refuses: the report is still there, and so are the receipt and the address.
  site_.answer(404, "404 page not found\n");
  expectError(call("POST", "/api/upload/delete"), 502, "remove failed: 404 page not found");
  auto sent = site_.last();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "DELETE");
  EXPECT_EQ(sent->target, "/api/deep-reports/r1");
  EXPECT_EQ(sent->headers["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(sent->body, "");
  EXPECT_TRUE(std::filesystem::exists(receiptFile()));
  EXPECT_NE(stateText().find(R"("uploadUrl")"), std::string::npos);

  site_.answer(204, "");
  HttpResponse removed = call("POST", "/api/upload/delete");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"removed":true})");
  EXPECT_FALSE(std::filesystem::exists(receiptFile()));
  EXPECT_EQ(stateText().find("uploadUrl"), std::string::npos);
  EXPECT_NE(stateText().find(R"("level":"ok","message":"Report removed from site"})"),
            std::string::npos);
  EXPECT_EQ(stateText().find(kToken), std::string::npos);
  expectError(call("POST", "/api/upload/delete"), 404, "no upload to remove");
  // One upload and two removals reached the site. The requests answered with "no upload to remove"
  // were settled by the agent alone.
  EXPECT_EQ(site_.received(), 3u);
}

// The site's id goes into a request line and its token into a header: either in a form that
// could carry anything else makes the upload one that cannot be removed, and nothing is kept.
TEST_F(UploadRemovalTest, OnlyAPlainIdAndTokenAreKept) {
  scanWithSite(site_.base());
  // One half of the pair fails in each row: the token is missing, empty, broken by a line end or a
  // number, or the id contains a slash. The \r\n is a JSON escape inside a raw string, so the
  // parsed token holds a real line break.
  const std::string cases[] = {
      R"({"id":"r1","url":"/r/r1"})",
      R"({"id":"r1","url":"/r/r1","deleteToken":""})",
      R"({"id":"r1","url":"/r/r1","deleteToken":"abc\r\nX-Evil: 1"})",
      R"({"id":"../admin","url":"/r/r1","deleteToken":"abc"})",
      R"({"id":"r1","url":"/r/r1","deleteToken":7})",
  };
  for (const std::string& answer : cases) {
    site_.answer(201, answer);
    ASSERT_EQ(call("POST", "/api/upload").status, 200) << answer;
    EXPECT_FALSE(std::filesystem::exists(receiptFile())) << answer;
    expectError(call("POST", "/api/upload/delete"), 404, "no upload to remove");
  }
  // Each row made one upload, so a single removal request would push the count above the number of
  // rows.
  EXPECT_EQ(site_.received(), std::size(cases)) << "no removal was sent";
}

// Uploading again replaces the receipt; a removal of the earlier upload that ends afterwards
// leaves the newer receipt and address alone. A new scan's report has no upload to remove.
TEST_F(UploadRemovalTest, ALaterUploadKeepsItsOwnReceipt) {
  scanWithSite(site_.base());
  site_.answer(201, answer_);
  ASSERT_EQ(call("POST", "/api/upload").status, 200);
  // Holds what a removal in progress would hold: the receipt as it was before the second upload,
  // handed back once that upload is done.
  auto first = app_->removableUpload();
  ASSERT_TRUE(first);
  site_.answer(201, R"({"id":"r2","url":"/r/r2","deleteToken":"second"})");
  ASSERT_EQ(call("POST", "/api/upload").status, 200);

  // Both uploads belong to the same report and so share one receipt file name. The App has to
  // compare the receipts, because deleting by name would lose the token for "r2".
  app_->uploadRemoved(*first);
  EXPECT_EQ(nlohmann::json::parse(readFile(receiptFile()))["id"], "r2");
  EXPECT_NE(stateText().find(R"("uploadUrl":")" + site_.base() + "/r/r2\""), std::string::npos);

  // The new scan makes a report of its own under a new id, so the receipt of "r2" no longer
  // belongs to the current one.
  ASSERT_TRUE(app_->startWithTests({}));
  finishScan();
  expectError(call("POST", "/api/upload/delete"), 404, "no upload to remove");
}

}  // namespace
}  // namespace tarvo
