#include "web/http_core.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/text_format.h"
#include "platform/listen_socket.h"

namespace tarvo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace std::chrono_literals;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kHeaderTime = 10s;
// A body that sends nothing for this long is given up, like headers that take too long.
constexpr auto kBodyStall = 10s;
constexpr size_t kHeaderLimit = 1 << 20;
// After an answer to a body that ran past the limit, what the client still sends is read and
// thrown away for this long, so that closing the socket does not reset the answer away.
constexpr auto kLinger = 1s;
constexpr int kWorkerThreads = 8;
// Answers that wait on another host (the report upload) have a pool of their own, so a start
// never queues behind uploads hanging on a silent site.
constexpr int kRemoteWorkerThreads = 8;
// Body bytes are taken from the parser this many at a time.
constexpr size_t kBodyChunk = 16384;

// "Mon, 02 Jan 2006 15:04:05 GMT", computed once per second per thread.
const std::string& httpDate() {
  thread_local std::chrono::sys_seconds cachedAt{};
  thread_local std::string cached;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != cachedAt || cached.empty()) {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{now - day};
    std::chrono::weekday wd{day};
    cached =
        format("%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
               static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
               static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
               static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    cachedAt = now;
  }
  return cached;
}

// Splits "host:port" as the listener expects it; false when there is no port.
bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  if (host.starts_with("[") && host.ends_with("]"))
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    return false;
  return true;
}

// The handler's headers plus Date on a message of any body type.
template <typename Message>
void putHeaders(Message& res, const HttpResponse& response) {
  for (auto& [name, value] : response.headers) res.set(name, value);
  res.set(http::field::date, httpDate());
}

using RequestParser = http::request_parser<http::buffer_body>;

// A parser for the next request on a connection.
void limitParser(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // the body is cut below, never refused by the parser
}

// What a connection writes before it closes when a request's headers cannot be read: nothing
// when the client left, or a 431 or 400 answer.
std::string_view headerFailureReply(const beast::error_code& ec) {
  if (ec == http::error::header_limit)
    return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
           "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
  if (ec.category() == make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n400 Bad Request";
  return {};
}

// The refusal, sent before the connection closes, of a request whose body framing cannot be
// trusted; empty when the framing is fine. A body framed any other way than chunked has no length
// this server can trust, and a length beside chunked framing is ambiguous: either could smuggle a
// second request.
std::string_view framingRefusal(const RequestParser& parser) {
  const auto& head = parser.get();
  if (head.count(http::field::transfer_encoding) > 0 &&
      (!parser.chunked() || head.count(http::field::content_length) > 0))
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n400 Bad Request: unsupported Transfer-Encoding";
  return {};
}

// Whether a body is refused unread for its declared length; the request then arrives cut.
bool refusedUnread(const BodyPolicy& policy, const RequestParser& parser) {
  const auto declared = parser.content_length();
  return policy.refuseDeclaredOverLimit && declared && *declared > policy.limit;
}

// Clients that ask first get the go-ahead before the body is read.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
bool wantsContinue(const RequestParser& parser) {
  const auto& req = parser.get();
  return req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue") &&
         !parser.is_done();
}

// Points the parser's body at `chunk` for the next read.
void offerChunk(RequestParser& parser, char* chunk) {
  parser.get().body().data = chunk;
  parser.get().body().size = kBodyChunk;
}

// Keeps (or counts) what the last read put into `chunk`, at most up to the policy's limit; false
// once the body runs past it, which marks the request cut.
bool takeChunk(const RequestParser& parser, const char* chunk, const BodyPolicy& policy,
               HttpRequest& request) {
  const uint64_t got = kBodyChunk - parser.get().body().size;
  const uint64_t room = policy.limit - request.bodyLength;
  const uint64_t taken = std::min(got, room);
  if (policy.keep) request.body.append(chunk, static_cast<size_t>(taken));
  request.bodyLength += taken;
  if (got > room) {
    request.bodyCut = true;
    return false;
  }
  return true;
}

// Fills the request from the parsed headers. Returns the refusal, sent before the connection
// closes, of headers the handler must never see; empty when there is none.
std::string_view describeRequest(const RequestParser& parser, const std::string& peer,
                                 HttpRequest& request) {
  const auto& req = parser.get();
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  request.version = req.version();
  if (req.count(http::field::host) > 1)
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n400 Bad Request: too many Host headers";
  if (auto it = req.find(http::field::host); it != req.end())
    request.host = std::string(it->value());
  request.origin = std::string(req[http::field::origin]);
  request.contentType = std::string(req[http::field::content_type]);
  request.peer = peer;
  return {};
}

// The handler's answer; an exception becomes a 500 answer.
HttpResponse answerSafely(HttpHandler& handler, const HttpRequest& request) {
  try {
    return handler.handle(request);
  } catch (const std::exception& e) {
    return errorAnswer(500, std::string("internal error: ") + e.what());
  }
}

// Statuses whose answers never carry a body.
bool bodyless(const HttpResponse& response) {
  return response.status == 204 || response.status == 304 || response.status < 200;
}

// A whole answer as the connection writes it: Date, Content-Length, no body for HEAD.
http::response<http::string_body> wholeAnswer(HttpResponse& response, const HttpRequest& request,
                                              bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status),
                                        request.version};
  putHeaders(res, response);
  if (!bodyless(response)) res.content_length(response.body.size());
  if (request.method != "HEAD" && !bodyless(response)) res.body() = std::move(response.body);
  res.keep_alive(keepAlive);
  return res;
}

// The headers of a streamed answer: its promised length as Content-Length.
http::response<http::empty_body> streamedHead(const HttpResponse& response,
                                              const HttpRequest& request, bool keepAlive) {
  http::response<http::empty_body> res{static_cast<http::status>(response.status), request.version};
  putHeaders(res, response);
  res.content_length(response.streamed->length);
  res.keep_alive(keepAlive);
  return res;
}

// The headers of an event stream. HTTP/1.1 clients get each event as a chunk; HTTP/1.0 ones a
// body that ends with the connection.
http::response<http::empty_body> eventStreamHead(const HttpResponse& response, unsigned version) {
  http::response<http::empty_body> res{http::status::ok, version};
  putHeaders(res, response);
  if (version >= 11)
    res.chunked(true);
  else
    res.keep_alive(false);
  return res;
}

// Both directions of a connection in memory, for reading requests without a socket: reads take
// what the client sent and then end as when it closes its sending side; writes collect what the
// server says.
class BytePipe {
 public:
  explicit BytePipe(std::string_view received) : in_(received) {}

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    if (in_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    const size_t n = asio::buffer_copy(buffers, asio::buffer(in_.data(), in_.size()));
    in_.remove_prefix(n);
    return n;
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    const size_t before = out_.size();
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::const_buffer b = *it;
      out_.append(static_cast<const char*>(b.data()), b.size());
    }
    return out_.size() - before;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }

  void say(std::string_view bytes) { out_.append(bytes); }
  std::string written() && { return std::move(out_); }

 private:
  std::string_view in_;
  std::string out_;
};

// One client connection. It lives on one single-threaded io_context, so everything it does
// runs on that context's thread.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {
    beast::error_code ec;
    auto remote = stream.socket().remote_endpoint(ec);
    if (!ec) {
      auto address = remote.address();
      // An IPv4 client of a dual-stack listener is the same client as over IPv4.
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      peer = address.to_string();
    }
  }

  void close() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }

  beast::tcp_stream stream;
  std::string peer;
  uint64_t serial = 0;  // accept order: the lower, the older
  // Read by the listener's thread to pick a connection to close past the cap.
  // Waiting for a next request; a new connection waits for its first, even before its session
  // has started.
  std::atomic<bool> idle{true};
  std::atomic<bool> streaming{false};  // an event stream
  // Chosen to make room past the cap and about to close; guarded by the core's mu. A burst of
  // clients arrives faster than the chosen ones close, and each must make room of its own.
  bool makingRoom = false;
  // While a request is being answered, shutdown lets it finish; otherwise it closes at once.
  bool answering = false;
  bool stopping = false;
  // Set while an event stream runs: cancelling it makes the stream look at its state again.
  std::shared_ptr<asio::steady_timer> wake;
};

}  // namespace

struct HttpCore::Impl {
  Impl(HttpHandler& handler, HttpCoreSettings settings)
      : handler(handler), settings(std::move(settings)) {}

  static std::vector<std::unique_ptr<asio::io_context>> makeContexts() {
    std::vector<std::unique_ptr<asio::io_context>> all;
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) all.push_back(std::make_unique<asio::io_context>(1));
    return all;
  }

  awaitable<void> acceptLoop();
  awaitable<void> session(std::shared_ptr<Connection> c);
  awaitable<bool> readBody(std::shared_ptr<Connection> c, beast::flat_buffer& buffer,
                           RequestParser& parser, HttpRequest& request);
  awaitable<bool> writeAnswer(std::shared_ptr<Connection> c, HttpResponse& response,
                              const HttpRequest& request, bool keepAlive);
  awaitable<bool> writeStreamed(std::shared_ptr<Connection> c, HttpResponse& response,
                                const HttpRequest& request, bool keepAlive);
  awaitable<void> streamEvents(std::shared_ptr<Connection> c, EventFeed& feed,
                               const HttpResponse& response, unsigned version);
  awaitable<void> watchClose(std::shared_ptr<Connection> c, std::shared_ptr<bool> closed);
  awaitable<void> lingerAndClose(std::shared_ptr<Connection> c);
  HttpResponse answer(const HttpRequest& request);
  void forget(const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> oldestToClose();

  HttpHandler& handler;
  const HttpCoreSettings settings;
  std::string addr;
  // One single-threaded io_context per server thread; a connection lives on one of them, so
  // its reads, writes and timers never run concurrently and need no strand.
  std::vector<std::unique_ptr<asio::io_context>> contexts = makeContexts();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  size_t nextContext = 0;
  asio::io_context& io = *contexts.front();  // the listener's
  tcp::acceptor acceptor{io};
  asio::thread_pool workers{kWorkerThreads};
  asio::thread_pool remoteWorkers{kRemoteWorkerThreads};
  uint64_t accepted = 0;
  std::vector<std::thread> threads;
  std::function<void(const Error&)> onFailure;

  // Everything below is guarded by mu.
  std::mutex mu;
  std::condition_variable allClosed;  // notified whenever a connection ends
  std::set<std::shared_ptr<Connection>> connections;
  size_t makingRoom = 0;  // connections chosen to make room that have not ended yet
  bool stopping = false;
  bool finished = false;  // shutdown has run
  bool clean = true;      // shutdown's verdict
};

HttpResponse HttpCore::Impl::answer(const HttpRequest& request) {
  return answerSafely(handler, request);
}

// The oldest idle keep-alive connection, else the oldest event stream, else none. Called with
// mu held.
std::shared_ptr<Connection> HttpCore::Impl::oldestToClose() {
  std::shared_ptr<Connection> idle, stream;
  for (const auto& c : connections) {
    if (c->makingRoom) continue;
    if (c->idle && (!idle || c->serial < idle->serial)) idle = c;
    if (c->streaming && (!stream || c->serial < stream->serial)) stream = c;
  }
  return idle ? idle : stream;
}

void HttpCore::Impl::forget(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  if (connections.erase(c) > 0 && c->makingRoom) --makingRoom;
  allClosed.notify_all();
}

awaitable<void> HttpCore::Impl::acceptLoop() {
  auto backoff = 5ms;
  for (;;) {
    asio::io_context& home = *contexts[nextContext++ % contexts.size()];
    auto [ec, socket] = co_await acceptor.async_accept(home, kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // Running out of descriptors or buffers passes; wait a little and accept again.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
          ec == asio::error::connection_reset || ec == asio::error::try_again) {
        asio::steady_timer pause(io, backoff);
        co_await pause.async_wait(kTuple);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1s);
        continue;
      }
      if (onFailure) onFailure(Error{"accept tcp " + addr + ": " + ec.message()});
      co_return;
    }
    backoff = 5ms;
    if (settings.accepted) settings.accepted();
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket));
    c->serial = ++accepted;
    std::shared_ptr<Connection> evicted;
    {
      std::lock_guard lock(mu);
      c->stopping = stopping;
      if (connections.size() - makingRoom >= settings.connectionCap) evicted = oldestToClose();
      if (evicted) {
        evicted->makingRoom = true;
        ++makingRoom;
      }
      connections.insert(c);
    }
    // One that started a request since it was chosen closes after its answer.
    if (evicted)
      asio::post(evicted->stream.get_executor(), [evicted] {
        evicted->stopping = true;
        if (!evicted->answering) evicted->close();
      });
    asio::co_spawn(c->stream.get_executor(), session(c), [this, c](std::exception_ptr e) {
      // A connection that fails in an unexpected way is dropped; the server goes on.
      if (e) c->close();
      forget(c);
    });
  }
}

awaitable<void> HttpCore::Impl::session(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  for (;;) {
    c->answering = false;
    if (c->stopping) break;
    // An idle keep-alive connection may wait 60 s for its next request; once a request's
    // first bytes arrive, its headers get 10 s.
    if (buffer.size() == 0) {
      c->idle = true;
      c->stream.expires_after(settings.idleLimit);
      auto [ec, n] = co_await c->stream.async_read_some(buffer.prepare(4096), kTuple);
      c->stream.expires_never();
      c->idle = false;
      if (ec) break;
      buffer.commit(n);
    }
    RequestParser parser;
    limitParser(parser);
    c->stream.expires_after(kHeaderTime);
    auto [ec, n] = co_await http::async_read_header(c->stream, buffer, parser, kTuple);
    c->stream.expires_never();
    if (ec) {
      if (auto reply = headerFailureReply(ec); !reply.empty())
        co_await asio::async_write(c->stream.socket(), asio::buffer(reply), kTuple);
      break;
    }
    c->answering = true;

    if (auto refusal = framingRefusal(parser); !refusal.empty()) {
      co_await asio::async_write(c->stream.socket(), asio::buffer(refusal), kTuple);
      break;
    }

    HttpRequest request;
    if (!co_await readBody(c, buffer, parser, request)) break;
    if (auto refusal = describeRequest(parser, c->peer, request); !refusal.empty()) {
      co_await asio::async_write(c->stream.socket(), asio::buffer(refusal), kTuple);
      break;
    }
    bool keepAlive = parser.get().keep_alive();

    HttpResponse response;
    if (handler.mayBlock(request)) {
      auto& pool = handler.waitsOnRemote(request) ? remoteWorkers : workers;
      response = co_await asio::co_spawn(
          pool, [this, &request]() -> awaitable<HttpResponse> { co_return answer(request); },
          asio::use_awaitable);
    } else {
      response = answer(request);
    }

    if (response.eventStream && request.method != "HEAD") {
      if (EventFeed* feed = handler.events()) {
        co_await streamEvents(c, *feed, response, request.version);
        break;
      }
      response = errorAnswer(500, "streaming unsupported");
    }

    keepAlive = keepAlive && !request.bodyCut && !c->stopping;
    if (!co_await writeAnswer(c, response, request, keepAlive)) break;
    if (request.bodyCut) {
      co_await lingerAndClose(c);
      co_return;
    }
    if (!keepAlive) break;
  }
  c->close();
}

awaitable<bool> HttpCore::Impl::readBody(std::shared_ptr<Connection> c, beast::flat_buffer& buffer,
                                         RequestParser& parser, HttpRequest& request) {
  const BodyPolicy policy = handler.bodyPolicy(parser.get().method_string(), parser.get().target());
  if (refusedUnread(policy, parser)) {
    request.bodyCut = true;  // not a byte of it is read; the linger after the answer drains it
    co_return true;
  }
  if (wantsContinue(parser)) {
    auto [wec, wn] =
        co_await asio::async_write(c->stream.socket(), asio::buffer(kContinue), kTuple);
    if (wec) co_return false;
  }

  // Keep (or count) at most the limit; reading stops where the limit cuts the body.
  char chunk[kBodyChunk];
  while (!parser.is_done()) {
    offerChunk(parser, chunk);
    // Each read must bring something within 10 s; a slow but steady body is fine.
    c->stream.expires_after(kBodyStall);
    auto [ec, n] = co_await http::async_read_some(c->stream, buffer, parser, kTuple);
    c->stream.expires_never();
    if (ec && ec != http::error::need_buffer) co_return false;
    if (!takeChunk(parser, chunk, policy, request)) break;
  }
  co_return true;
}

awaitable<bool> HttpCore::Impl::writeAnswer(std::shared_ptr<Connection> c, HttpResponse& response,
                                            const HttpRequest& request, bool keepAlive) {
  if (response.streamed && !bodyless(response))
    co_return co_await writeStreamed(c, response, request, keepAlive);
  auto res = wholeAnswer(response, request, keepAlive);
  auto [ec, n] = co_await http::async_write(c->stream, res, kTuple);
  co_return !ec;
}

awaitable<bool> HttpCore::Impl::writeStreamed(std::shared_ptr<Connection> c, HttpResponse& response,
                                              const HttpRequest& request, bool keepAlive) {
  StreamedBody& body = *response.streamed;
  auto res = streamedHead(response, request, keepAlive);
  http::response_serializer<http::empty_body> serializer{res};
  if (auto [ec, n] = co_await http::async_write_header(c->stream, serializer, kTuple); ec)
    co_return false;
  if (request.method == "HEAD") co_return true;

  // The pieces go straight from the producer to the socket; nothing is gathered. Shutdown
  // ends the answer between two pieces, and then the connection with it.
  for (uint64_t left = body.length; left > 0;) {
    if (c->stopping) co_return false;
    std::string_view piece = body.next();
    if (piece.empty()) co_return false;  // the producer ran dry before the promised length
    if (piece.size() > left) piece = piece.substr(0, static_cast<size_t>(left));
    auto [ec, n] = co_await asio::async_write(c->stream.socket(), asio::buffer(piece), kTuple);
    if (ec) co_return false;
    left -= piece.size();
  }
  co_return true;
}

awaitable<void> HttpCore::Impl::lingerAndClose(std::shared_ptr<Connection> c) {
  beast::error_code ec;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c->stream.expires_after(kLinger);
  char sink[16384];
  for (;;) {
    auto [rec, n] = co_await c->stream.async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
  }
  c->close();
}

awaitable<void> HttpCore::Impl::watchClose(std::shared_ptr<Connection> c,
                                           std::shared_ptr<bool> closed) {
  // A client sends nothing on an event stream; a finished read means it has gone.
  char sink[512];
  for (;;) {
    auto [ec, n] = co_await c->stream.socket().async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
  }
  *closed = true;
  if (c->wake) c->wake->cancel();
  // A write stuck on a client that stopped reading ends here too.
  beast::error_code ignored;
  c->stream.socket().cancel(ignored);
}

awaitable<void> HttpCore::Impl::streamEvents(std::shared_ptr<Connection> c, EventFeed& feed,
                                             const HttpResponse& response, unsigned version) {
  auto& socket = c->stream.socket();
  auto res = eventStreamHead(response, version);
  const bool chunked = version >= 11;
  http::response_serializer<http::empty_body> serializer{res};
  if (auto [ec, n] = co_await http::async_write_header(socket, serializer, kTuple); ec) co_return;
  c->answering = false;  // from here on shutdown ends the stream instead of waiting for it

  auto send = [&socket, chunked](std::array<asio::const_buffer, 3> parts) -> awaitable<bool> {
    boost::system::error_code ec;
    if (chunked)
      std::tie(ec, std::ignore) =
          co_await asio::async_write(socket, http::make_chunk(parts), kTuple);
    else
      std::tie(ec, std::ignore) = co_await asio::async_write(socket, parts, kTuple);
    co_return !ec;
  };
  auto event = [&send](const std::string& json) {
    static constexpr std::string_view kData = "data: ", kEnd = "\n\n";
    return send({asio::buffer(kData), asio::buffer(json), asio::buffer(kEnd)});
  };

  c->streaming = true;
  auto closed = std::make_shared<bool>(false);
  auto wake = std::make_shared<asio::steady_timer>(c->stream.get_executor());
  c->wake = wake;
  // Subscribed before the current value is read, so a change that lands in between is queued
  // rather than lost (at worst it is sent twice). The feed may call the waker under its lock:
  // it only posts a nudge to this connection's thread.
  // While the stream waits out its event gap a nudge would only wake it to wait again; with
  // hundreds of pages open those wake-ups are what a burst of changes costs, so none is posted.
  auto paced = std::make_shared<std::atomic<bool>>(false);
  auto subscription = feed.subscribe(
      [exec = c->stream.get_executor(), paced, weak = std::weak_ptr<asio::steady_timer>(wake)] {
        if (paced->load(std::memory_order_relaxed)) return;
        asio::post(exec, [weak] {
          if (auto timer = weak.lock()) timer->cancel();
        });
      });

  // The current value first, whatever is going on.
  if (!co_await event(feed.current()) || c->stopping) {
    c->wake.reset();
    co_return;
  }
  asio::co_spawn(c->stream.get_executor(), watchClose(c, closed), asio::detached);

  auto nextKeepAlive = std::chrono::steady_clock::now() + settings.keepAlive;
  auto nextEvent = std::chrono::steady_clock::now() + settings.eventGap;
  while (!*closed && !c->stopping) {
    if (std::chrono::steady_clock::now() < nextEvent) {
      // Paced: changes gather in the queue meanwhile and only the newest is sent. The queue is
      // read once the wait ends, so a nudge skipped meanwhile loses nothing.
      paced->store(true, std::memory_order_relaxed);
      wake->expires_at(nextEvent);
      co_await wake->async_wait(kTuple);
      paced->store(false, std::memory_order_relaxed);
      continue;
    }
    if (auto snapshot = subscription->next()) {
      if (!co_await event(**snapshot)) break;
      nextEvent = std::chrono::steady_clock::now() + settings.eventGap;
      continue;
    }
    if (std::chrono::steady_clock::now() >= nextKeepAlive) {
      static constexpr std::string_view kComment = ": keep-alive\n\n";
      if (!co_await send({asio::buffer(kComment), asio::const_buffer(), asio::const_buffer()}))
        break;
      nextKeepAlive = std::chrono::steady_clock::now() + settings.keepAlive;
      continue;
    }
    // Sleep until the next keep-alive or until the waker, the watcher or shutdown cancels.
    wake->expires_at(nextKeepAlive);
    co_await wake->async_wait(kTuple);
  }
  c->wake.reset();
}

HttpCore::HttpCore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpCore::~HttpCore() {
  if (impl_) shutdown(std::chrono::steady_clock::now() + 5s);
}

Result<std::unique_ptr<HttpCore>> HttpCore::listen(const std::string& addr, HttpHandler& handler,
                                                   HttpCoreSettings settings) {
  auto impl = std::make_unique<Impl>(handler, std::move(settings));
  impl->addr = addr;
  const std::string prefix = "listen tcp " + addr + ": ";
  std::string host, port;
  if (!splitHostPort(addr, host, port))
    return fail(prefix + "address " + addr + ": missing port in address");

  boost::system::error_code ec;
  tcp::resolver resolver(impl->io);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) return fail(prefix + (ec ? ec.message() : "no address"));
  // Prefer IPv4, the way "localhost" is commonly bound.
  tcp::endpoint endpoint = results.begin()->endpoint();
  for (const auto& r : results)
    if (r.endpoint().address().is_v4()) {
      endpoint = r.endpoint();
      break;
    }

  raiseOpenFileLimit();
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(prefix + "socket: " + ec.message());
  if (auto prepared = prepareListenSocket(static_cast<std::uintptr_t>(acceptor.native_handle()));
      !prepared)
    return fail(prefix + prepared.error().message);
  acceptor.bind(endpoint, ec);
  if (ec) return fail(prefix + "bind: " + ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(prefix + "listen: " + ec.message());
  return std::unique_ptr<HttpCore>(new HttpCore(std::move(impl)));
}

uint16_t HttpCore::port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void HttpCore::start(std::function<void(const Error&)> onFailure) {
  impl_->onFailure = std::move(onFailure);
  asio::co_spawn(impl_->io, impl_->acceptLoop(), [impl = impl_.get()](std::exception_ptr e) {
    // Only exceptions such as allocation failures come here. Without a listener nothing can
    // reach the program any more: that is a serving failure like any other.
    if (!e) return;
    std::string why = "unknown error";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      why = x.what();
    } catch (...) {
    }
    if (impl->onFailure)
      impl->onFailure(Error{"accept tcp " + impl->addr + ": the listener stopped: " + why});
  });
  for (auto& context : impl_->contexts) {
    impl_->busy.push_back(asio::make_work_guard(*context));
    impl_->threads.emplace_back([context = context.get()] { context->run(); });
  }
}

bool HttpCore::shutdown(std::chrono::steady_clock::time_point deadline) {
  auto& s = *impl_;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(s.mu);
    if (s.finished) return s.clean;
    s.finished = true;
    s.stopping = true;
    open.assign(s.connections.begin(), s.connections.end());
  }
  asio::post(s.io, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  for (auto& c : open)
    asio::post(c->stream.get_executor(), [c] {
      c->stopping = true;
      if (c->wake) c->wake->cancel();
      if (!c->answering) c->close();
    });

  bool clean;
  {
    std::unique_lock lock(s.mu);
    clean = s.allClosed.wait_until(lock, deadline, [&s] { return s.connections.empty(); });
    s.clean = clean;
  }
  if (clean) {
    for (auto& guard : s.busy) guard.reset();  // each loop ends once its last handler ran
  } else {
    for (auto& context : s.contexts) context->stop();
  }
  for (auto& t : s.threads)
    if (t.joinable()) t.join();
  if (clean) {
    s.workers.join();
    s.remoteWorkers.join();
  }
  return clean;
}

std::string answerReceivedBytes(HttpHandler& handler, std::string_view received) {
  // The steps of HttpCore::Impl::session and readBody, on the calling thread.
  BytePipe pipe(received);
  beast::flat_buffer buffer;
  const std::string peer = "127.0.0.1";
  for (;;) {
    beast::error_code ec;
    if (buffer.size() == 0) {
      const size_t n = pipe.read_some(buffer.prepare(4096), ec);
      if (ec) break;
      buffer.commit(n);
    }
    RequestParser parser;
    limitParser(parser);
    http::read_header(pipe, buffer, parser, ec);
    if (ec) {
      pipe.say(headerFailureReply(ec));
      break;
    }
    if (auto refusal = framingRefusal(parser); !refusal.empty()) {
      pipe.say(refusal);
      break;
    }

    HttpRequest request;
    const BodyPolicy policy =
        handler.bodyPolicy(parser.get().method_string(), parser.get().target());
    if (refusedUnread(policy, parser)) {
      request.bodyCut = true;
    } else {
      if (wantsContinue(parser)) pipe.say(kContinue);
      char chunk[kBodyChunk];
      bool broken = false;
      while (!parser.is_done()) {
        offerChunk(parser, chunk);
        http::read_some(pipe, buffer, parser, ec);
        if (ec && ec != http::error::need_buffer) {
          broken = true;
          break;
        }
        if (!takeChunk(parser, chunk, policy, request)) break;
      }
      if (broken) break;
    }
    if (auto refusal = describeRequest(parser, peer, request); !refusal.empty()) {
      pipe.say(refusal);
      break;
    }
    bool keepAlive = parser.get().keep_alive();

    HttpResponse response = answerSafely(handler, request);
    if (response.eventStream && request.method != "HEAD") {
      if (handler.events()) {
        auto res = eventStreamHead(response, request.version);
        http::response_serializer<http::empty_body> serializer{res};
        http::write_header(pipe, serializer, ec);
        break;
      }
      response = errorAnswer(500, "streaming unsupported");
    }

    keepAlive = keepAlive && !request.bodyCut;
    if (response.streamed && !bodyless(response)) {
      auto res = streamedHead(response, request, keepAlive);
      http::response_serializer<http::empty_body> serializer{res};
      http::write_header(pipe, serializer, ec);
      if (request.method != "HEAD") break;
    } else {
      auto res = wholeAnswer(response, request, keepAlive);
      http::write(pipe, res, ec);
    }
    if (request.bodyCut || !keepAlive) break;
  }
  return std::move(pipe).written();
}

}  // namespace tarvo
