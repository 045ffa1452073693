#include "web/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/catalogue.h"
#include "testing/test_support.h"
#include "testing/time_scale.h"
#include "web/http_core.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;

constexpr auto kKeepAlive = 300ms;

// A stage table whose first stage reports progress each time the test asks, then finishes.
class SteppedStages {
 public:
  StageTable table() {
    StageTable t;
    for (const auto& s : stageDefs())
      t.push_back({s.key, [](App&, std::stop_token) -> Result<StageResult> {
                     return StageResult{"done", 90, "fine", std::nullopt, std::nullopt};
                   }});
    t[0].run = [this](App& app, std::stop_token token) -> Result<StageResult> {
      for (int step = 1; !token.stop_requested(); ++step) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, token, [&] { return steps_ > 0 || finish_; });
        if (finish_ || token.stop_requested()) break;
        --steps_;
        lock.unlock();
        app.progress("inventory", step, "step " + std::to_string(step));
      }
      return StageResult{"done", 90, "fine", std::nullopt, std::nullopt};
    };
    return t;
  }
  void step() {
    std::lock_guard lock(mu_);
    ++steps_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int steps_ = 0;
  bool finish_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config;
    config.stages = stages_.table();
    config.reportDir = reports_.path();
    app_ = std::make_unique<App>(std::move(config));
    auto server = HttpServer::listen(
        "127.0.0.1:0", *app_,
        RouteSettings{"https://tarvopc.example", "127.0.0.1", "<!doctype html>page"}, kKeepAlive);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    server_->start([](const Error& e) { ADD_FAILURE() << "serving failed: " << e.message; });
    port_ = server_->port();
  }
  void TearDown() override {
    if (app_) {
      app_->stop();
      app_->waitForScan(std::chrono::steady_clock::now() + 5s);
    }
    if (server_) {
      EXPECT_TRUE(server_->shutdown(std::chrono::steady_clock::now() + 5s));
    }
  }

  // Opens an event stream and waits for its first event.
  std::unique_ptr<Client> openStream() {
    auto c = std::make_unique<Client>(port_);
    c->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(c->readUntil("data: {")) << c->raw();
    return c;
  }
  // Waits until the App has `n` subscribers.
  bool subscribers(size_t n) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
      if (app_->subscriberCount() == n) return true;
    return false;
  }

  TempFolder reports_;
  SteppedStages stages_;
  std::unique_ptr<App> app_;
  std::unique_ptr<HttpServer> server_;
  uint16_t port_ = 0;
};

TEST_F(ServerTest, KeepAliveDateLengthAndHead) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  // Two requests on one connection, the second sent before the first answer is read.
  c.send(
      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  Answer health = c.read();
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok":true})");
  EXPECT_EQ(health.header("content-length"), "11");
  EXPECT_TRUE(health.header("date").ends_with(" GMT")) << health.header("date");
  EXPECT_EQ(health.header("date").size(), 29u);
  Answer head = c.read(5s, /*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "19");
  EXPECT_EQ(head.body, "");
  // The connection is still usable.
  c.send("POST /api/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(c.read().body, R"({"cancelled":true})");

  // The old protocol without Host is served, and closed after the answer.
  Client old(port_);
  old.send("GET /healthz HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.read().status, 200);
  EXPECT_TRUE(old.waitClosed());

  // HTTP/1.1 requires a Host; a foreign one is refused on the wire too.
  EXPECT_EQ(testing::request(port_, "GET", "/healthz", "Host: evil.example\r\n").status, 403);
  Client noHost(port_);
  noHost.send("GET /healthz HTTP/1.1\r\n\r\n");
  Answer missing = noHost.read();
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "missing required Host header\n");

  // Garbage is answered 400 and the connection closed.
  Client bad(port_);
  bad.send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(bad.read().status, 400);
}

TEST_F(ServerTest, BodyLimitCutsInsteadOfRefusing) {
  // 2 MiB whose object ends inside the first MiB: accepted.
  std::string fits = R"({"heard":"both"})" + std::string(2 * kBodyLimit, ' ');
  Answer ok = testing::request(port_, "POST", "/api/audio", "", fits);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(app_->audioValue()->heard, "both");

  // 2 MiB whose object runs past the first MiB: refused, and nothing stored.
  std::string runsOver =
      R"({"heard":"left","comment":")" + std::string(2 * kBodyLimit, 'x') + "\"}";
  Answer tooLong = testing::request(port_, "POST", "/api/audio", "", runsOver);
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(tooLong.body, "the body is larger than 1 MiB\n");
  EXPECT_EQ(app_->audioValue()->heard, "both");

  // Chunked bodies are read the same way, and "Expect: 100-continue" gets its go-ahead.
  Client c(port_);
  c.send(
      "POST /api/audio HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c.readUntil("100 Continue\r\n\r\n"));
  c.send("5\r\n{\"hea\r\nc\r\nrd\":\"right\"}\r\n0\r\n\r\n");
  EXPECT_TRUE(c.readUntil("{\"ok\":true}")) << c.raw();
  EXPECT_EQ(app_->audioValue()->heard, "right");
}

TEST_F(ServerTest, EventStreamFirstEventChangesAndClosing) {
  const size_t before = app_->subscriberCount();
  auto a = openStream();
  auto b = openStream();
  EXPECT_NE(a->raw().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(a->raw().find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(a->raw().find("data: {\"status\":\"idle\""), std::string::npos);
  ASSERT_TRUE(subscribers(before + 2));

  // A change reaches both clients.
  app_->setAudio("left", "Speakers", "");
  EXPECT_TRUE(a->readUntil("Audio check: left"));
  EXPECT_TRUE(b->readUntil("Audio check: left"));

  // Every event is one "data: " line and a blank line.
  std::string raw = a->raw();
  size_t body = raw.find("\r\n\r\n") + 4;
  for (size_t at = raw.find("data: ", body); at != std::string::npos;
       at = raw.find("data: ", at + 1)) {
    size_t end = raw.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(raw.substr(at, end - at).find('\n'), std::string::npos);
  }

  // Closing a client removes its queue at once, without waiting for a write.
  a->close();
  EXPECT_TRUE(subscribers(before + 1));
  b->close();
  EXPECT_TRUE(subscribers(before));
}

TEST_F(ServerTest, IdleStreamGetsOneEventThenKeepAlives) {
  auto stream = openStream();
  // Keep-alive comments repeat, each a chunk of its own.
  EXPECT_TRUE(stream->readUntil(": keep-alive\n\n\r\ne\r\n: keep-alive\n\n\r\n", 5s))
      << stream->raw();
  // Nothing changed, so there is still only the first event.
  const std::string& raw = stream->raw();
  EXPECT_EQ(raw.find("data: "), raw.rfind("data: "));
  // A change after the keep-alive still arrives.
  app_->setAudio("right", "", "");
  EXPECT_TRUE(stream->readUntil("Audio check: right"));
}

TEST_F(ServerTest, AStreamFoldsABurstOfChangesIntoTheNewest) {
  auto stream = openStream();
  // 100 changes over about half a second: a stream that wrote each would send 100 events.
  for (int i = 0; i < 100; ++i) {
    app_->log("run", "burst " + std::to_string(i));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(stream->readUntil("burst 99")) << stream->raw().size();
  const std::string& raw = stream->raw();
  size_t events = 0;
  for (size_t at = raw.find("data: "); at != std::string::npos; at = raw.find("data: ", at + 1))
    ++events;
  EXPECT_LT(events, 30u) << "every change was written";
}

TEST_F(ServerTest, StalledReaderDelaysNobody) {
  // A client that never reads: its socket buffers fill and its writes stall.
  const size_t before = app_->subscriberCount();
  Client stalled(port_);
  stalled.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto live = openStream();
  ASSERT_TRUE(subscribers(before + 2));

  ASSERT_EQ(testing::request(port_, "POST", "/api/start").status, 200);
  // A log that grows by 40 KB a change, to 800 KB: far more than fit in the stalled client's
  // socket buffers. Few large lines rather than many small ones, because each change encodes
  // the whole State and the live client reads nothing until the loop ends: under
  // ThreadSanitizer 400 small changes took longer than the write stall limit, and the server
  // rightly cut the live stream too.
  for (int i = 1; i <= 20; ++i) {
    app_->log("run", "padding " + std::string(40000, 'p') + " " + std::to_string(i));
  }
  stages_.step();
  EXPECT_TRUE(live->readUntil("step 1", scaled(10s)));
  // Other requests are answered meanwhile.
  EXPECT_EQ(testing::request(port_, "GET", "/healthz").status, 200);
  app_->stop();
  EXPECT_TRUE(live->readUntil("scan cancelled", scaled(10s)));
}

TEST_F(ServerTest, ShutdownEndsStreamsAndRefusesNewConnections) {
  const size_t before = app_->subscriberCount();
  auto stream = openStream();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(server_->shutdown(deadline));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(stream->waitClosed(2s));
  EXPECT_EQ(app_->subscriberCount(), before);
  Client late(port_);
  EXPECT_FALSE(late.connected() && testing::request(port_, "GET", "/healthz").status == 200);
}

// A body whose length cannot be trusted could carry a second request past the server; one in a
// coding the server does not decode is refused as not implemented.
TEST_F(ServerTest, BodyFramingOtherThanChunkedOrBesideALengthIsRefused) {
  const struct {
    std::string framing, statusLine;
  } cases[] = {
      {"Transfer-Encoding: gzip\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
      {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"Transfer-Encoding: gzip, chunked\r\nContent-Length: 4\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& [framing, statusLine] : cases) {
    Client c(port_);
    c.send("POST /api/audio HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing +
           "\r\nGET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Refused and closed: a connection kept open would have served the second request.
    EXPECT_TRUE(c.readUntil(statusLine)) << framing << c.raw();
    EXPECT_TRUE(c.waitClosed()) << framing;
    EXPECT_FALSE(app_->audioValue()) << framing;
  }
}

TEST_F(ServerTest, DeeplyNestedResultIsRefusedCheaply) {
  Answer a = testing::request(port_, "POST", "/api/audio", "", std::string(500000, '['));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "nested more than 64 levels deep\n");
  std::string nested =
      R"({"heard":"both","extra":)" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_EQ(testing::request(port_, "POST", "/api/audio", "", nested).status, 200);
}

// A client that stops sending its body is cut after 10 s without progress.
TEST_F(ServerTest, StalledBodyIsCut) {
  Client c(port_);
  c.send("POST /api/audio HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"heard\"");
  EXPECT_FALSE(c.waitClosed(8s)) << "cut before 10 s";
  EXPECT_TRUE(c.waitClosed(6s)) << "not cut after 10 s without progress";
}

// An event feed whose value changes while the stream reads it: the change must still arrive.
class ChangingFeed : public EventFeed, public HttpHandler {
 public:
  std::string current() override {
    publish("after");  // lands after the stream asked for the value, before it is sent
    return "before";
  }
  std::unique_ptr<Subscription> subscribe(std::function<void()> wake) override {
    std::lock_guard lock(mu_);
    auto sub = std::make_unique<Queue>();
    sub->owner = this;
    readers_.push_back(sub.get());
    wake_ = std::move(wake);
    return sub;
  }
  HttpResponse handle(const HttpRequest&) override {
    HttpResponse r;
    r.set("Content-Type", "text/event-stream");
    r.eventStream = true;
    return r;
  }
  bool mayBlock(const HttpRequest&) const override { return false; }
  BodyPolicy bodyPolicy(std::string_view, std::string_view) const override { return {}; }
  EventFeed* events() override { return this; }

 private:
  struct Queue : Subscription {
    ChangingFeed* owner = nullptr;
    std::vector<std::string> events;
    ~Queue() override {
      std::lock_guard lock(owner->mu_);
      std::erase(owner->readers_, this);
    }
    std::optional<Event> next() override {
      std::lock_guard lock(owner->mu_);
      if (events.empty()) return std::nullopt;
      auto e = std::make_shared<const std::string>(events.front());
      events.erase(events.begin());
      return e;
    }
  };
  void publish(const std::string& value) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mu_);
      for (auto* r : readers_) r->events.push_back(value);
      wake = wake_;
    }
    if (wake) wake();
  }
  std::mutex mu_;
  std::vector<Queue*> readers_;
  std::function<void()> wake_;
};

TEST(HttpCoreStream, AChangeWhileTheFirstValueIsReadIsNotLost) {
  ChangingFeed feed;
  auto core = HttpCore::listen("127.0.0.1:0", feed, {});
  ASSERT_TRUE(core) << core.error().message;
  (*core)->start([](const Error& e) { ADD_FAILURE() << e.message; });
  Client c((*core)->port());
  c.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(c.readUntil("data: after")) << c.raw();
  EXPECT_TRUE((*core)->shutdown(std::chrono::steady_clock::now() + 5s));
}

// Eight uploads, as many as the pool for answers that wait on another host, hang on a site
// that accepts and never answers; a start must not queue behind them.
TEST(ServerPools, StartIsAnsweredWhileUploadsHang) {
  constexpr int kUploads = 8;
  const auto uploadLimit = scaled(2s);
  testing::TestSite site;
  TempFolder reports;
  AppConfig config;
  config.site = site.base();
  for (const auto& s : stageDefs())
    config.stages.push_back({s.key, [](App&, std::stop_token) -> Result<StageResult> {
                               return StageResult{"done", 90, "fine", std::nullopt, std::nullopt};
                             }});
  config.reportDir = reports.path();
  App app(std::move(config));
  auto server =
      HttpServer::listen("127.0.0.1:0", app, RouteSettings{"", "127.0.0.1", "page", uploadLimit});
  ASSERT_TRUE(server) << server.error().message;
  (*server)->start([](const Error& e) { ADD_FAILURE() << "serving failed: " << e.message; });
  const uint16_t port = (*server)->port();

  // A finished scan, so that there is a report to upload.
  ASSERT_EQ(testing::request(port, "POST", "/api/start").status, 200);
  ASSERT_TRUE(app.waitForScan(std::chrono::steady_clock::now() + 10s));
  site.neverAnswer();
  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<Client>(port));
    uploads.back()->send(
        "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  }
  for (auto deadline = std::chrono::steady_clock::now() + scaled(5s);
       site.received() < kUploads && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(site.received(), static_cast<size_t>(kUploads))
      << "the uploads did not all reach the site";

  Client start(port);
  start.send("POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  Answer started = start.read(scaled(10s));
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"started":true})");
  // Answered before any of the uploads: each is still waiting for the site.
  for (auto& upload : uploads) EXPECT_FALSE(upload->readUntil("HTTP/1.1", 10ms)) << upload->raw();
  EXPECT_EQ(site.received(), static_cast<size_t>(kUploads));

  // Then the uploads give up on the site.
  for (auto& upload : uploads)
    EXPECT_TRUE(upload->readUntil("HTTP/1.1 502 Bad Gateway", uploadLimit + scaled(5s)))
        << upload->raw();
  ASSERT_TRUE(app.waitForScan(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE((*server)->shutdown(std::chrono::steady_clock::now() + 5s));
}

TEST(ServerListen, TakenOrBadAddressIsAnError) {
  AppConfig config;
  App app(std::move(config));
  auto first = HttpServer::listen("127.0.0.1:0", app, {});
  ASSERT_TRUE(first);
  std::string taken = "127.0.0.1:" + std::to_string((*first)->port());
  auto second = HttpServer::listen(taken, app, {});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message.starts_with("listen tcp " + taken + ": "))
      << second.error().message;
  EXPECT_FALSE(HttpServer::listen("127.0.0.1", app, {}));
  EXPECT_FALSE(HttpServer::listen("127.0.0.1:notaport", app, {}));
}

}  // namespace
}  // namespace tarvo
