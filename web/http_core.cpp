#include "web/http_core.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/listen_socket.h"
#include "web/http_wire.h"

namespace tarvo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace wire;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kHeaderTime = 10s;
// A body that sends nothing for this long is given up, like headers that take too long.
constexpr auto kBodyStall = 10s;
// After an answer to a body that ran past the limit, what the client still sends is read and
// thrown away for this long, so that closing the socket does not reset the answer away.
constexpr auto kLinger = 1s;
constexpr int kWorkerThreads = 8;
// Answers that wait on another host (the report upload) have a pool of their own, so a start
// never queues behind uploads hanging on a silent site.
constexpr int kRemoteWorkerThreads = 8;
// Answers that only read (the site's pages) have one too, so a crowd of readers never holds
// up a write.
constexpr int kReadWorkerThreads = 8;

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

// Writes the parts of one event-stream message: as one chunk to HTTP/1.1 clients, as they are
// to HTTP/1.0 ones.
class EventWriter {
 public:
  EventWriter(tcp::socket& socket, bool chunked) : socket_(socket), chunked_(chunked) {}

  awaitable<bool> event(const std::string& json) {
    static constexpr std::string_view kData = "data: ", kEnd = "\n\n";
    return write({asio::buffer(kData), asio::buffer(json), asio::buffer(kEnd)});
  }
  awaitable<bool> keepAliveComment() {
    static constexpr std::string_view kComment = ": keep-alive\n\n";
    return write({asio::buffer(kComment), asio::const_buffer(), asio::const_buffer()});
  }

 private:
  awaitable<bool> write(std::array<asio::const_buffer, 3> parts) {
    boost::system::error_code ec;
    if (chunked_)
      std::tie(ec, std::ignore) =
          co_await asio::async_write(socket_, http::make_chunk(parts), kTuple);
    else
      std::tie(ec, std::ignore) = co_await asio::async_write(socket_, parts, kTuple);
    co_return !ec;
  }

  tcp::socket& socket_;
  const bool chunked_;
};

// A client sends nothing on an event stream; a finished read means it has gone.
awaitable<void> untilPeerCloses(tcp::socket& socket) {
  char sink[512];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
    if (ec) co_return;
  }
}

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
  awaitable<std::optional<Incoming>> readRequest(Connection& c, beast::flat_buffer& buffer);
  awaitable<bool> readBody(Connection& c, beast::flat_buffer& buffer, RequestParser& parser,
                           HttpRequest& request);
  awaitable<HttpResponse> answerOffLoop(const HttpRequest& request);
  awaitable<bool> writeAnswer(Connection& c, HttpResponse& response, const HttpRequest& request,
                              bool keepAlive);
  awaitable<bool> writeStreamed(Connection& c, HttpResponse& response, const HttpRequest& request,
                                bool keepAlive);
  awaitable<void> drainThenClose(Connection& c);
  awaitable<void> streamEvents(Connection& c, const HttpResponse& response, unsigned version);
  awaitable<void> pumpEvents(Connection& c, EventFeed& feed, bool chunked);
  void forget(const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> oldestToClose();

  HttpHandler& handler;
  const HttpCoreSettings settings;
  std::string addr;
  // One single-threaded io_context per server thread; a connection lives on one of them, so
  // its reads, writes and timers never run concurrently and need no locking of their own.
  std::vector<std::unique_ptr<asio::io_context>> contexts = makeContexts();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  size_t nextContext = 0;
  asio::io_context& io = *contexts.front();  // the listener's
  tcp::acceptor acceptor{io};
  asio::thread_pool workers{kWorkerThreads};
  asio::thread_pool remoteWorkers{kRemoteWorkerThreads};
  asio::thread_pool readWorkers{kReadWorkerThreads};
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

// One connection: read a request, answer it, write the answer, and again while the connection
// is kept alive. An event stream holds the connection until either side ends it.
awaitable<void> HttpCore::Impl::session(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  while (!c->stopping) {
    c->answering = false;
    std::optional<Incoming> in = co_await readRequest(*c, buffer);
    if (!in) break;
    HttpResponse response;
    if (in->refusal)
      response = std::move(*in->refusal);
    else if (!handler.mayBlock(in->request))
      response = answerSafely(handler, in->request);
    else
      response = co_await answerOffLoop(in->request);
    if (streamsEvents(response, in->request)) {
      co_await streamEvents(*c, response, in->request.version);
      break;
    }
    const AfterAnswer after = afterAnswer(*in, response, c->stopping);
    if (!co_await writeAnswer(*c, response, in->request, after == AfterAnswer::keepOpen)) break;
    if (after == AfterAnswer::drainThenClose) co_await drainThenClose(*c);
    if (after != AfterAnswer::keepOpen) break;
  }
  c->close();
}

// The next request with its body read as the handler's policy says, or the refusal to write
// instead; none when the client left, went quiet or broke off its body.
awaitable<std::optional<Incoming>> HttpCore::Impl::readRequest(Connection& c,
                                                               beast::flat_buffer& buffer) {
  if (buffer.size() == 0) {
    // An idle keep-alive connection may wait the idle limit for its next request; once a
    // request's first bytes arrive, its headers get 10 s.
    c.idle = true;
    c.stream.expires_after(settings.idleLimit);
    auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(4096), kTuple);
    c.stream.expires_never();
    c.idle = false;
    if (ec) co_return std::nullopt;
    buffer.commit(n);
  }
  RequestParser parser;
  limitParser(parser);
  c.stream.expires_after(kHeaderTime);
  auto [ec, n] = co_await http::async_read_header(c.stream, buffer, parser, kTuple);
  c.stream.expires_never();
  if (ec) co_return refusedHeaders(ec);
  c.answering = true;
  Incoming in = fromHeaders(parser, c.peer);
  if (!in.refusal && !co_await readBody(c, buffer, parser, in.request)) co_return std::nullopt;
  co_return in;
}

awaitable<bool> HttpCore::Impl::readBody(Connection& c, beast::flat_buffer& buffer,
                                         RequestParser& parser, HttpRequest& request) {
  const BodyPolicy policy = handler.bodyPolicy(parser.get().method_string(), parser.get().target());
  if (refusedUnread(policy, parser)) {
    request.bodyCut = true;  // not a byte of it is read; the drain after the answer takes it
    co_return true;
  }
  if (wantsContinue(parser)) {
    auto [ec, n] = co_await asio::async_write(c.stream.socket(), asio::buffer(kContinue), kTuple);
    if (ec) co_return false;
  }

  // Keep (or count) at most the limit; reading stops where the limit cuts the body.
  char chunk[kBodyChunk];
  while (!parser.is_done()) {
    offerChunk(parser, chunk);
    // Each read must bring something within 10 s; a slow but steady body is fine.
    c.stream.expires_after(kBodyStall);
    auto [ec, n] = co_await http::async_read_some(c.stream, buffer, parser, kTuple);
    c.stream.expires_never();
    if (ec && ec != http::error::need_buffer) co_return false;
    if (!takeChunk(parser, chunk, policy, request)) break;
  }
  co_return true;
}

// Answers that may block run on a worker pool and are awaited there, so the connection's
// thread goes on serving its other connections meanwhile.
awaitable<HttpResponse> HttpCore::Impl::answerOffLoop(const HttpRequest& request) {
  auto& pool = handler.waitsOnRemote(request) ? remoteWorkers
               : handler.onlyReads(request)   ? readWorkers
                                              : workers;
  co_return co_await asio::co_spawn(
      pool,
      [this, &request]() -> awaitable<HttpResponse> { co_return answerSafely(handler, request); },
      asio::use_awaitable);
}

// Every answer but an event stream is written here.
awaitable<bool> HttpCore::Impl::writeAnswer(Connection& c, HttpResponse& response,
                                            const HttpRequest& request, bool keepAlive) {
  if (isStreamed(response)) co_return co_await writeStreamed(c, response, request, keepAlive);
  auto res = wholeAnswer(response, request, keepAlive);
  auto [ec, n] = co_await http::async_write(c.stream, res, kTuple);
  co_return !ec;
}

awaitable<bool> HttpCore::Impl::writeStreamed(Connection& c, HttpResponse& response,
                                              const HttpRequest& request, bool keepAlive) {
  StreamedBody& body = *response.streamed;
  auto res = streamedHead(response, request, keepAlive);
  http::response_serializer<http::empty_body> serializer{res};
  if (auto [ec, n] = co_await http::async_write_header(c.stream, serializer, kTuple); ec)
    co_return false;
  if (request.method == "HEAD") co_return true;

  // The pieces go straight from the producer to the socket; nothing is gathered. Shutdown
  // ends the answer between two pieces, and then the connection with it.
  for (uint64_t left = body.length; left > 0;) {
    if (c.stopping) co_return false;
    std::string_view piece = body.next();
    if (piece.empty()) co_return false;  // the producer ran dry before the promised length
    if (piece.size() > left) piece = piece.substr(0, static_cast<size_t>(left));
    auto [ec, n] = co_await asio::async_write(c.stream.socket(), asio::buffer(piece), kTuple);
    if (ec) co_return false;
    left -= piece.size();
  }
  co_return true;
}

awaitable<void> HttpCore::Impl::drainThenClose(Connection& c) {
  beast::error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.stream.expires_after(kLinger);
  char sink[16384];
  for (;;) {
    auto [rec, n] = co_await c.stream.async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
  }
  c.close();
}

// Writes the stream's head, then events until the client leaves (which also ends a write stuck
// on a client that stopped reading) or the stream ends on its own.
awaitable<void> HttpCore::Impl::streamEvents(Connection& c, const HttpResponse& response,
                                             unsigned version) {
  using namespace asio::experimental::awaitable_operators;
  auto res = eventStreamHead(response, version);
  http::response_serializer<http::empty_body> serializer{res};
  auto& socket = c.stream.socket();
  if (auto [ec, n] = co_await http::async_write_header(socket, serializer, kTuple); ec) co_return;
  c.answering = false;  // from here on shutdown ends the stream instead of waiting for it
  c.streaming = true;
  co_await (pumpEvents(c, *handler.events(), version >= 11) || untilPeerCloses(socket));
}

// The current value, then each change, at most one per event gap, and a keep-alive comment
// when nothing changed for a while; until a write fails or the core shuts down.
awaitable<void> HttpCore::Impl::pumpEvents(Connection& c, EventFeed& feed, bool chunked) {
  auto wake = std::make_shared<asio::steady_timer>(c.stream.get_executor());
  c.wake = wake;
  // While the stream waits out its event gap a nudge would only wake it to wait again; with
  // hundreds of pages open those wake-ups are what a burst of changes costs, so none is posted.
  auto paced = std::make_shared<std::atomic<bool>>(false);
  // Subscribed before the current value is read, so a change that lands in between is queued
  // rather than lost (at worst it is sent twice). The feed may call the waker under its lock:
  // it only posts a nudge to this connection's thread.
  auto subscription = feed.subscribe(
      [exec = c.stream.get_executor(), paced, weak = std::weak_ptr<asio::steady_timer>(wake)] {
        if (paced->load(std::memory_order_relaxed)) return;
        asio::post(exec, [weak] {
          if (auto timer = weak.lock()) timer->cancel();
        });
      });

  EventWriter writer(c.stream.socket(), chunked);
  if (!co_await writer.event(feed.current())) co_return;
  auto nextKeepAlive = std::chrono::steady_clock::now() + settings.keepAlive;
  auto nextEvent = std::chrono::steady_clock::now() + settings.eventGap;
  while (!c.stopping) {
    if (std::chrono::steady_clock::now() < nextEvent) {
      // Paced: changes gather in the queue meanwhile and only the newest is sent. The queue is
      // read once the wait ends, so a nudge skipped meanwhile loses nothing.
      paced->store(true, std::memory_order_relaxed);
      wake->expires_at(nextEvent);
      co_await wake->async_wait(kTuple);
      paced->store(false, std::memory_order_relaxed);
    } else if (auto snapshot = subscription->next()) {
      if (!co_await writer.event(**snapshot)) co_return;
      nextEvent = std::chrono::steady_clock::now() + settings.eventGap;
    } else if (std::chrono::steady_clock::now() >= nextKeepAlive) {
      if (!co_await writer.keepAliveComment()) co_return;
      nextKeepAlive = std::chrono::steady_clock::now() + settings.keepAlive;
    } else {
      // Sleeps until the next keep-alive, a nudge or shutdown.
      wake->expires_at(nextKeepAlive);
      co_await wake->async_wait(kTuple);
    }
  }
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
    s.readWorkers.join();
  }
  return clean;
}

}  // namespace tarvo
