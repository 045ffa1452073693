// The server core's connection handling with a handler of the test's own: a listener that
// breaks, the idle limit, the connection cap, time and memory limits against clients that stall,
// and the socket-free reading of requests.

#include "web/http_core.h"

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/time_scale.h"
#include "web/http_wire.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;

// An event feed with one value that never changes.
class StillFeed : public EventFeed {
 public:
  std::string current() override { return "{}"; }
  std::unique_ptr<Subscription> subscribe(std::function<void()>) override {
    struct Nothing : Subscription {
      std::optional<Event> next() override { return std::nullopt; }
    };
    return std::make_unique<Nothing>();
  }
};

// Far more than a stalled client's socket buffers and the server's hold between them (a few
// MiB on loopback), yet quick to read whole under wine, where loopback moves about 1 MB/s.
constexpr size_t kHugeBytes = 16 << 20;

// "/healthz" answers at once, "/events" is an event stream, "/slow" answers off the I/O threads
// after `slowFor`, "/huge" is 16 MiB in one string and "/endless" a streamed GiB; reading "/oom"
// runs out of memory; everything else echoes the request as the handler saw it. Bodies past 64
// bytes are cut.
class TestHandler : public HttpHandler {
 public:
  explicit TestHandler(std::chrono::milliseconds slowFor = 0ms) : slowFor_(slowFor) {}

  HttpResponse handle(const HttpRequest& r) override {
    HttpResponse response;
    if (r.target == "/events") {
      response.eventStream = true;
      response.set("Content-Type", "text/event-stream");
      return response;
    }
    if (r.target == "/slow") std::this_thread::sleep_for(slowFor_);
    if (r.target == "/boom") throw std::runtime_error("boom");
    if (r.target == "/huge") {
      response.body.assign(kHugeBytes, 'b');
      return response;
    }
    if (r.target == "/endless") {
      static const std::string piece(65536, 'e');
      response.streamed =
          StreamedBody{.length = uint64_t{1} << 30, .next = [] { return std::string_view(piece); }};
      return response;
    }
    response.set("Content-Type", "text/plain");
    if (r.target == "/healthz" || r.target == "/slow") {
      response.body = "ok";
      return response;
    }
    response.body = r.method + " " + r.target + " " + std::to_string(r.version) +
                    " host=" + r.host.value_or("(none)") + " origin=" + r.origin +
                    " type=" + r.contentType + " peer=" + r.peer +
                    " length=" + std::to_string(r.bodyLength) + (r.bodyCut ? " cut" : "") +
                    " body=" + r.body;
    return response;
  }
  bool mayBlock(const HttpRequest& r) const override { return r.target == "/slow"; }
  BodyPolicy bodyPolicy(std::string_view, std::string_view target) const override {
    if (target == "/oom") throw std::bad_alloc();
    return {.limit = 64};
  }
  EventFeed* events() override { return &feed_; }

 private:
  std::chrono::milliseconds slowFor_;
  StillFeed feed_;
};

// A started core on a free loopback port that must not fail unless a test says so.
struct Served {
  explicit Served(HttpHandler& handler, HttpCoreSettings settings = {}) {
    auto listening = HttpCore::listen("127.0.0.1:0", handler, std::move(settings));
    if (!listening) {
      ADD_FAILURE() << listening.error().message;
      return;
    }
    core = std::move(*listening);
    core->start([](const Error& e) { ADD_FAILURE() << "serving failed: " << e.message; });
  }
  ~Served() {
    if (core) {
      EXPECT_TRUE(core->shutdown(std::chrono::steady_clock::now() + 5s));
    }
  }
  uint16_t port() const { return core ? core->port() : 0; }

  std::unique_ptr<HttpCore> core;
};

Answer healthz(Client& c) {
  c.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return c.read();
}

std::unique_ptr<Client> openStream(uint16_t port) {
  auto c = std::make_unique<Client>(port);
  c->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(c->readUntil("data: {}")) << c->raw();
  return c;
}

// Connections reach the listener's set a moment after their client connected; the cap looks at
// what each one is doing when the next one arrives.
void settle() { std::this_thread::sleep_for(scaled(100ms)); }

TEST(HttpCoreListener, AnAcceptLoopThatThrowsIsAServingFailure) {
  TestHandler handler;
  HttpCoreSettings settings;
  settings.accepted = [] { throw std::runtime_error("out of descriptors for the session"); };
  auto core = HttpCore::listen("127.0.0.1:0", handler, std::move(settings));
  ASSERT_TRUE(core) << core.error().message;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> failures;
  (*core)->start([&](const Error& e) {
    std::lock_guard lock(mu);
    failures.push_back(e.message);
    cv.notify_all();
  });
  Client c((*core)->port());
  ASSERT_TRUE(c.connected());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, scaled(5s), [&] { return !failures.empty(); }))
        << "the listener stopped without a word";
  }
  // The connection that met the broken listener is dropped, not left hanging.
  EXPECT_TRUE(c.waitClosed());
  EXPECT_TRUE((*core)->shutdown(std::chrono::steady_clock::now() + 5s));
  std::lock_guard lock(mu);
  EXPECT_EQ(failures, std::vector<std::string>{"accept tcp 127.0.0.1:0: the listener stopped: "
                                               "out of descriptors for the session"});
}

TEST(HttpCoreConnections, IdleLimitRunsOnlyBetweenRequests) {
  constexpr auto kIdle = 200ms;
  TestHandler handler(/*slowFor=*/3 * kIdle);
  Served served(handler, {.keepAlive = 5 * kIdle, .idleLimit = kIdle});
  ASSERT_TRUE(served.core);

  // A client that connects and never sends is closed, as is one that goes quiet after an
  // answer; the answer itself may take longer than the limit.
  Client silent(served.port());
  Client quiet(served.port());
  quiet.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(quiet.read().body, "ok");
  EXPECT_TRUE(silent.waitClosed(scaled(5s)));
  EXPECT_TRUE(quiet.waitClosed(scaled(5s)));

  // An event stream sends nothing the server waits for, yet is no idle connection: it outlives
  // the limit and gets its keep-alive comment.
  auto stream = openStream(served.port());
  EXPECT_TRUE(stream->readUntil(": keep-alive\n\n", scaled(5s))) << stream->raw();
}

TEST(HttpCoreConnections, PastTheCapTheOldestIdleConnectionIsClosedFirst) {
  TestHandler handler;
  Served served(handler, {.keepAlive = 300ms, .connectionCap = 3});
  ASSERT_TRUE(served.core);

  auto stream = openStream(served.port());  // the oldest, but busy streaming
  Client answered(served.port());
  ASSERT_EQ(healthz(answered).status, 200);
  Client fresh(served.port());
  settle();

  // A fourth client is served; the oldest idle one made room for it.
  Client fourth(served.port());
  EXPECT_EQ(healthz(fourth).status, 200);
  EXPECT_TRUE(answered.waitClosed());
  EXPECT_EQ(healthz(fresh).status, 200);
  EXPECT_TRUE(stream->readUntil(": keep-alive\n\n")) << "the stream was closed before an idle one";
}

TEST(HttpCoreConnections, PastTheCapWithOnlyStreamsTheOldestStreamIsClosed) {
  TestHandler handler;
  Served served(handler, {.keepAlive = 300ms, .connectionCap = 2});
  ASSERT_TRUE(served.core);

  auto older = openStream(served.port());
  auto newer = openStream(served.port());
  settle();
  Client late(served.port());
  EXPECT_EQ(healthz(late).status, 200);
  EXPECT_TRUE(older->waitClosed());
  EXPECT_TRUE(newer->readUntil(": keep-alive\n\n")) << newer->raw();
}

TEST(HttpCoreConnections, AFloodOfIdleConnectionsStaysWithinTheCap) {
  constexpr size_t kCap = 4;
  constexpr size_t kFlood = 16;
  TestHandler handler;
  Served served(handler, {.connectionCap = kCap});
  ASSERT_TRUE(served.core);

  // Connections that arrive faster than the evicted ones can close.
  std::vector<std::unique_ptr<Client>> flood;
  for (size_t i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<Client>(served.port()));
  settle();
  Client last(served.port());
  EXPECT_EQ(healthz(last).status, 200);

  size_t open = 0;
  for (auto& c : flood) open += c->waitClosed(scaled(500ms)) ? 0 : 1;
  EXPECT_LE(open + 1, kCap) << "open connections past the cap";
  // The newest were kept.
  EXPECT_GE(open, 1u);
}

std::string repeated(const std::string& text, size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

// A request line and `count` fields, Host the first of them.
std::string withFields(size_t count) {
  std::string request = "GET /fields HTTP/1.1\r\nHost: h\r\n";
  for (size_t i = 1; i < count; ++i) request += "X-" + std::to_string(i) + ": v\r\n";
  return request + "\r\n";
}

// Requests the core refuses before the handler sees them are answered like any other answer,
// then the connection closes once what the client still sends has been drained.
TEST(HttpCoreBytes, RefusalsCarryDateAndLengthAndClose) {
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n", 431},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      // One field past what a field may hold, and a flood of tiny fields, both well within
      // the byte limit.
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: h\r\n" + repeated("a:\r\n", 200000) + "\r\n", 431},
      // Codings this server does not decode, alone or under chunked.
      {"POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       400},
      // A refusal with a body behind it still arrives whole (a reset on the unread body can
      // discard it at a Windows client before it is read).
      {"POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n" + std::string(200000, 'x'),
       501},
  };
  TestHandler handler;
  Served served(handler);
  ASSERT_TRUE(served.core);
  for (const auto& [bytes, status] : cases) {
    Client c(served.port());
    c.send(bytes);
    Answer a = c.read();
    EXPECT_EQ(a.status, status) << bytes.substr(0, 40);
    EXPECT_TRUE(a.has("date")) << status;
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size())) << status;
    EXPECT_EQ(a.header("connection"), "close") << status;
    EXPECT_TRUE(c.waitClosed()) << status;
  }
}

// Removes the Date line, which differs from one second to the next.
std::string withoutDates(const std::string& text) {
  static const std::regex date("\r\nDate: [^\r]*");
  return std::regex_replace(text, date, "");
}

TEST(HttpCoreBytes, ReadLikeAServedConnection) {
  const std::string cases[] = {
      // Two requests in one go, a HEAD and a request that closes.
      "GET /a?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:1\r\n\r\n"
      "HEAD /b HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "POST /c HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
      "Connection: close\r\n\r\nhello"
      "GET /never HTTP/1.1\r\nHost: h\r\n\r\n",
      // The old protocol without Host closes after its answer.
      "GET /old HTTP/1.0\r\n\r\nGET /never HTTP/1.1\r\nHost: h\r\n\r\n",
      // A chunked body that asks for the go-ahead, then a body cut at the handler's limit.
      "POST /chunked HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked"
      "\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: x\r\n\r\n"
      "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" +
          std::string(100, 'b') + "GET /never HTTP/1.1\r\nHost: h\r\n\r\n",
      // As many fields as are allowed, then one more.
      withFields(100) + withFields(101) + "GET /never HTTP/1.1\r\nHost: h\r\n\r\n",
      // Refusals that close the connection.
      "POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nGET /never HTTP/1.1\r\n\r\n",
      "POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
      "GET /never HTTP/1.1\r\n\r\n",
      "POST /te HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
      "0\r\n\r\n",
      "GET /hosts HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "NOT HTTP AT ALL\r\n\r\n",
      "GET /folded HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n",
      // An exception in the handler, and what an event stream sends first.
      "GET /boom HTTP/1.1\r\nHost: h\r\n\r\nHEAD /events HTTP/1.1\r\nHost: h\r\n\r\n",
      // A request cut short, and nothing at all.
      "POST /short HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc",
      "GET /half HTTP/1.1\r\nHost:",
      "",
  };
  TestHandler handler;
  Served served(handler);
  ASSERT_TRUE(served.core);
  for (const auto& bytes : cases) {
    const std::string shown = bytes.substr(0, 60);
    Client c(served.port());
    c.send(bytes);
    c.finishSending();
    EXPECT_FALSE(c.readUntil("\x01 until the server closes")) << shown;
    const std::string offline = answerReceivedBytes(handler, bytes);
    EXPECT_EQ(withoutDates(offline), withoutDates(c.raw())) << shown;
    EXPECT_EQ(offline.find("/never"), std::string::npos) << shown;
  }
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a client that asked for `target` and then read nothing for `quiet` finds once it reads
// again: the bytes still waiting for it, and whether the connection then ended (a kept-alive
// connection that was not cut would not end).
struct AfterSilence {
  uint64_t received = 0;
  bool ended = false;
};
AfterSilence askThenStopReading(uint16_t port, const std::string& target,
                                std::chrono::milliseconds quiet) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::this_thread::sleep_for(quiet);

  AfterSilence out;
  std::vector<char> buffer(1 << 16);
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, size_t n) {
      out.received += n;
      if (ec) {
        out.ended = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  io.run_for(scaled(3s));
  return out;
}

TEST(HttpCoreDeadlines, AClientThatStopsTakingItsAnswerIsCut) {
  TestHandler handler;
  // Long enough for a write step to a reading client under wine on a busy machine, where
  // loopback moves about 1 MB/s.
  Served served(handler, {.stallLimit = 1s});
  ASSERT_TRUE(served.core);
  // A whole answer and a streamed one, each far more than the socket buffers hold, to two
  // clients that stall at the same time.
  const std::pair<std::string, uint64_t> answers[] = {{"/huge", kHugeBytes},
                                                      {"/endless", uint64_t{1} << 30}};
  std::vector<std::future<AfterSilence>> stalled;
  for (const auto& answer : answers) {
    stalled.push_back(std::async(std::launch::async, [&served, &answer] {
      return askThenStopReading(served.port(), answer.first, scaled(3s));
    }));
  }
  for (size_t i = 0; i < stalled.size(); ++i) {
    AfterSilence after = stalled[i].get();
    EXPECT_TRUE(after.ended) << answers[i].first << ": still open after the client stalled";
    EXPECT_LT(after.received, answers[i].second) << answers[i].first;
  }
  // A client that reads is not cut, however large the answer.
  const auto start = std::chrono::steady_clock::now();
  testing::CountedAnswer whole = testing::countedGet(served.port(), "/huge", scaled(20s));
  EXPECT_EQ(whole.received, kHugeBytes) << whole.error << " after "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()
                                        << " ms";
}

TEST(HttpCoreDeadlines, ATrickledBodyIsCutAtItsWholeDeadline) {
  TestHandler handler;
  Served served(handler, {.stallLimit = 300ms});
  ASSERT_TRUE(served.core);
  Client c(served.port());
  c.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\n");
  // Each byte comes well within the stall limit, yet the body as a whole takes too long.
  int sent = 0;
  bool cut = false;
  for (; sent < 60 && !cut; ++sent) {
    c.send("x");
    cut = c.waitClosed(100ms);
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(sent, 60);
}

TEST(HttpCoreDeadlines, PacedTransfers) {
  using Clock = std::chrono::steady_clock;
  using wire::Pace;
  const Clock::time_point t0{};
  // A stalled step is cut after the stall limit; a rated one whose window has not yet moved
  // 30 KiB is cut at the window's end; once it has, only the stall limit applies until the next
  // window, which starts with the first step after it.
  Pace rated(t0, 10s, 30s, true);
  EXPECT_EQ(rated.deadline(t0), t0 + 10s);
  rated.moved(1024, t0 + 5s);
  EXPECT_EQ(rated.deadline(t0 + 25s), t0 + 30s);
  rated.moved(29 * 1024, t0 + 26s);
  EXPECT_EQ(rated.deadline(t0 + 27s), t0 + 37s);
  rated.moved(10, t0 + 31s);
  EXPECT_EQ(rated.deadline(t0 + 40s), t0 + 50s);
  EXPECT_EQ(rated.deadline(t0 + 55s), t0 + 61s);
  // An unrated transfer (an event stream) only has to keep moving.
  Pace unrated(t0, 10s, 30s, false);
  EXPECT_EQ(unrated.deadline(t0 + 29s), t0 + 39s);

  // A whole body gets the stall limit plus a second per 64 KiB its policy allows.
  EXPECT_EQ(wire::bodyDeadline({.limit = 1 << 20}, 10s), 26s);
  EXPECT_EQ(wire::bodyDeadline({.limit = 4 << 20}, 10s), 74s);
}

TEST(HttpCoreConnections, PastTheCapAStalledBodyMakesRoomBeforeAStream) {
  TestHandler handler;
  Served served(handler, {.keepAlive = 300ms, .connectionCap = 2});
  ASSERT_TRUE(served.core);
  auto stream = openStream(served.port());
  Client body(served.port());
  body.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\nabc");
  settle();
  Client late(served.port());
  EXPECT_EQ(healthz(late).status, 200);
  EXPECT_TRUE(body.waitClosed());
  EXPECT_TRUE(stream->readUntil(": keep-alive\n\n")) << "the stream was closed before the body";
}

TEST(HttpCoreBudget, ARequestThatWouldPassTheBudgetIsRefused) {
  TestHandler handler;
  Served served(handler, {.unfinishedBudget = 5 << 19});  // 2.5 MiB
  ASSERT_TRUE(served.core);
  // Each of these holds about 1 MiB until its headers end: two fit, a third does not.
  std::string unfinished = "GET /echo HTTP/1.1\r\nHost: h";
  for (int i = 0; i < 14; ++i) unfinished += "\r\nX-Pad: " + std::string(64000, 'p');
  Client first(served.port()), second(served.port());
  first.send(unfinished);
  second.send(unfinished);
  settle();
  Client third(served.port());
  third.send(unfinished);
  Answer refused = third.read();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("connection"), "close");
  EXPECT_TRUE(third.waitClosed());

  // Small requests still fit, and those already arriving go on.
  Client small(served.port());
  EXPECT_EQ(healthz(small).status, 200);
  first.send("\r\n\r\n");
  EXPECT_EQ(first.read().status, 200);
  // What a finished or abandoned request held is given back.
  second.close();
  settle();
  Client again(served.port());
  again.send(unfinished + "\r\n\r\n");
  EXPECT_EQ(again.read().status, 200);
}

TEST(HttpCoreShutdown, ARequestStillArrivingDoesNotHoldShutdown) {
  TestHandler handler;
  Served served(handler);
  ASSERT_TRUE(served.core);
  Client c(served.port());
  c.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\nabc");
  settle();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(served.core->shutdown(started + 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(1s));
  EXPECT_TRUE(c.waitClosed());
}

TEST(HttpCoreListener, RunningOutOfMemoryIsAServingFailure) {
  // While accepting, and while reading a request.
  for (bool whileAccepting : {true, false}) {
    TestHandler handler;
    HttpCoreSettings settings;
    if (whileAccepting) settings.accepted = [] { throw std::bad_alloc(); };
    auto core = HttpCore::listen("127.0.0.1:0", handler, std::move(settings));
    ASSERT_TRUE(core) << core.error().message;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> failures;
    (*core)->start([&](const Error& e) {
      std::lock_guard lock(mu);
      failures.push_back(e.message);
      cv.notify_all();
    });
    Client c((*core)->port());
    c.send("GET /oom HTTP/1.1\r\nHost: h\r\n\r\n");
    {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, scaled(5s), [&] { return !failures.empty(); }))
          << whileAccepting;
    }
    EXPECT_TRUE(c.waitClosed()) << whileAccepting;
    EXPECT_TRUE((*core)->shutdown(std::chrono::steady_clock::now() + 5s));
    std::lock_guard lock(mu);
    EXPECT_EQ(failures, std::vector<std::string>{"serve tcp 127.0.0.1:0: out of memory"})
        << whileAccepting;
  }
}

}  // namespace
}  // namespace tarvo
