#include "web/http_core.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "platform/listen_socket.h"
#include "platform/page_commit.h"
#include "web/http_wire.h"

namespace tarvo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace wire;

using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kHeaderTime = 10s;
// A buffer grown past this by a large request is given back before the connection waits again.
constexpr size_t kKeptBuffer = 256 * 1024;
// After an answer to a body that ran past the limit, what the client still sends is read and
// thrown away for this long, so that closing the socket does not reset the answer away.
constexpr auto kLinger = 1s;
// The most one write step hands the socket. Progress is judged per step; on Windows a step
// completes only once all it was given has been sent, so a 64 MiB answer as one step would
// look stalled to the deadline however fast the client reads.
constexpr size_t kWriteStep = 64 * 1024;
// The most answer bytes a connection may have waiting in the kernel for the network to take.
// Without it the kernel sizes a loopback connection's send buffer for 64 KiB segments (about
// 2.5 MiB from the start), so a few hundred clients that ask for a large answer and never read
// it had the I/O threads copy most of a GiB into socket buffers while /healthz waited. Two write
// steps keep a reading client's connection busy between two wake-ups.
constexpr int kUnsentLimit = static_cast<int>(2 * kWriteStep);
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

// What a connection is doing, as the listener's thread sees it when it looks for one to close.
enum class Phase : uint8_t {
  waiting,    // for its first or next request
  headers,    // reading a request's headers
  body,       // reading a request's body
  answering,  // the handler is making the answer
  writing,    // writing the answer
  streaming,  // an event stream
};

// Whether a connection in this phase may be closed to make room past the cap: those that wait
// or that move bytes at their client's pace; not one whose headers are still arriving (their
// 10 s end them) nor one whose answer is being made.
bool closableForRoom(Phase phase) {
  return phase == Phase::waiting || phase == Phase::body || phase == Phase::writing ||
         phase == Phase::streaming;
}

// Whether shutdown closes a connection in this phase at once rather than letting its answer
// finish: nothing is owed to a client whose request has not fully arrived.
bool closableAtShutdown(Phase phase) {
  return phase == Phase::waiting || phase == Phase::headers || phase == Phase::body ||
         phase == Phase::streaming;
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

  void moved(Clock::time_point now) {
    lastMoved.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }

  beast::tcp_stream stream;
  std::string peer;
  uint64_t serial = 0;  // accept order: the lower, the older
  // Read by the listener's thread to pick a connection to close past the cap. A new connection
  // waits for its first request even before its session has started.
  std::atomic<Phase> phase{Phase::waiting};
  // When a byte of a body or an answer last moved: of the connections moving bytes at their
  // client's pace, the one stalled longest makes room first.
  std::atomic<Clock::rep> lastMoved{0};
  // Chosen to make room past the cap and about to close; guarded by the core's mu. A burst of
  // clients arrives faster than the chosen ones close, and each must make room of its own.
  bool makingRoom = false;
  bool stopping = false;
  // Bytes of a request still arriving that count against the core's budget.
  uint64_t held = 0;
  // When the first byte of the request being answered arrived.
  Clock::time_point requestStarted{};
  // Set while an event stream runs: cancelling it makes the stream look at its state again.
  std::shared_ptr<asio::steady_timer> wake;
};

// Writes all of `buffers`, a step at a time under the pace's deadlines; false when the
// connection failed or its client stopped taking the bytes fast enough.
template <typename Buffers>
awaitable<bool> sendAll(Connection& c, Buffers buffers, Pace& pace) {
  beast::buffers_suffix<Buffers> rest(buffers);
  while (beast::buffer_bytes(rest) > 0) {
    c.stream.expires_at(pace.deadline(Clock::now()));
    auto [ec, n] =
        co_await c.stream.async_write_some(beast::buffers_prefix(kWriteStep, rest), kTuple);
    c.stream.expires_never();
    if (ec) co_return false;
    rest.consume(n);
    const auto now = Clock::now();
    pace.moved(n, now);
    c.moved(now);
  }
  co_return true;
}

// Writes a serialized message, or only its head, like sendAll.
template <typename Serializer>
awaitable<bool> sendMessage(Connection& c, Serializer& serializer, Pace& pace, bool headOnly) {
  if (headOnly) serializer.split(true);
  serializer.limit(kWriteStep);
  while (headOnly ? !serializer.is_header_done() : !serializer.is_done()) {
    c.stream.expires_at(pace.deadline(Clock::now()));
    auto [ec, n] = co_await http::async_write_some(c.stream, serializer, kTuple);
    c.stream.expires_never();
    if (ec) co_return false;
    const auto now = Clock::now();
    pace.moved(n, now);
    c.moved(now);
  }
  co_return true;
}

// Writes the parts of one event-stream message: as one chunk to HTTP/1.1 clients, as they are
// to HTTP/1.0 ones. Each write must move within the stall limit; no rate is asked of a stream,
// which is quiet by nature.
class EventWriter {
 public:
  EventWriter(Connection& c, Clock::duration stallLimit, bool chunked)
      : c_(c), pace_(Clock::now(), stallLimit, stallLimit, /*rated=*/false), chunked_(chunked) {}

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
    if (chunked_) co_return co_await sendAll(c_, http::make_chunk(parts), pace_);
    co_return co_await sendAll(c_, parts, pace_);
  }

  Connection& c_;
  Pace pace_;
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
  // How reading a body ended.
  enum class BodyRead { whole, broken, overBudget };

  awaitable<std::optional<Incoming>> readRequest(Connection& c, beast::flat_buffer& buffer);
  awaitable<BodyRead> readBody(Connection& c, beast::flat_buffer& buffer, RequestParser& parser,
                               HttpRequest& request);
  awaitable<HttpResponse> answerOffLoop(const HttpRequest& request);
  awaitable<bool> writeAnswer(Connection& c, HttpResponse& response, const HttpRequest& request,
                              bool keepAlive);
  awaitable<bool> writeStreamed(Connection& c, HttpResponse& response, const HttpRequest& request,
                                bool keepAlive);
  awaitable<void> drainThenClose(Connection& c);
  awaitable<void> streamEvents(Connection& c, const HttpResponse& response, unsigned version);
  awaitable<void> pumpEvents(Connection& c, EventFeed& feed, bool chunked);
  void tellAnswered(const Connection& c, const HttpRequest& request, AnswerRecord record,
                    bool written);
  void forget(const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> toCloseForRoom();
  bool hold(Connection& c, uint64_t bytes);
  void failed(std::exception_ptr e, const char* doing) noexcept;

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
  // Made before serving starts, so that running out of memory can still be told.
  std::optional<Error> outOfMemory;
  // Bytes held by requests still arriving, on every connection together.
  std::atomic<uint64_t> held{0};

  // Everything below is guarded by mu.
  std::mutex mu;
  std::condition_variable allClosed;  // notified whenever a connection ends
  std::set<std::shared_ptr<Connection>> connections;
  size_t makingRoom = 0;  // connections chosen to make room that have not ended yet
  bool stopping = false;
  bool finished = false;  // shutdown has run
  bool clean = true;      // shutdown's verdict
};

// The oldest idle keep-alive connection, else of those reading a body or writing an answer the
// one whose client has moved no byte for longest, else the oldest event stream, else none.
// Called with mu held.
std::shared_ptr<Connection> HttpCore::Impl::toCloseForRoom() {
  std::shared_ptr<Connection> idle, slow, stream;
  Clock::rep slowSince = 0;
  for (const auto& c : connections) {
    if (c->makingRoom) continue;
    const Phase phase = c->phase.load(std::memory_order_relaxed);
    if (phase == Phase::waiting && (!idle || c->serial < idle->serial)) idle = c;
    if (phase == Phase::streaming && (!stream || c->serial < stream->serial)) stream = c;
    if (phase == Phase::body || phase == Phase::writing) {
      const Clock::rep since = c->lastMoved.load(std::memory_order_relaxed);
      if (!slow || since < slowSince) {
        slow = c;
        slowSince = since;
      }
    }
  }
  return idle ? idle : slow ? slow : stream;
}

void HttpCore::Impl::forget(const std::shared_ptr<Connection>& c) {
  hold(*c, 0);
  std::lock_guard lock(mu);
  if (connections.erase(c) > 0 && c->makingRoom) --makingRoom;
  allClosed.notify_all();
}

// Counts `bytes` as what the connection's arriving request holds now; false, counting nothing
// more, when that would take every connection together past the budget.
bool HttpCore::Impl::hold(Connection& c, uint64_t bytes) {
  if (bytes > c.held) {
    const uint64_t more = bytes - c.held;
    if (held.fetch_add(more) + more > settings.unfinishedBudget) {
      held.fetch_sub(more);
      return false;
    }
  } else {
    held.fetch_sub(c.held - bytes);
  }
  c.held = bytes;
  return true;
}

// A failure that ends serving: the listener stopped, or the process ran out of memory while
// serving. Told once through onFailure; the program then shuts down and ends with status 1.
void HttpCore::Impl::failed(std::exception_ptr e, const char* doing) noexcept {
  if (!onFailure) return;
  try {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& x) {
      onFailure(Error{std::string(doing) + " tcp " + addr + ": " + x.what()});
    } catch (...) {
      onFailure(Error{std::string(doing) + " tcp " + addr + ": unknown error"});
    }
  } catch (...) {
    // Out of memory, at first or while telling: the message made beforehand needs nothing new.
    try {
      onFailure(*outOfMemory);
    } catch (...) {
    }
  }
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
    limitUnsentBytes(static_cast<std::uintptr_t>(socket.native_handle()), kUnsentLimit);
    auto c = std::make_shared<Connection>(std::move(socket));
    c->serial = ++accepted;
    std::shared_ptr<Connection> evicted;
    {
      std::lock_guard lock(mu);
      c->stopping = stopping;
      if (connections.size() - makingRoom >= settings.connectionCap) evicted = toCloseForRoom();
      if (evicted) {
        evicted->makingRoom = true;
        ++makingRoom;
      }
      connections.insert(c);
    }
    // One whose answer is being made since it was chosen closes after its answer.
    if (evicted)
      asio::post(evicted->stream.get_executor(), [evicted] {
        evicted->stopping = true;
        if (closableForRoom(evicted->phase)) evicted->close();
      });
    asio::co_spawn(c->stream.get_executor(), session(c), [this, c](std::exception_ptr e) {
      // A connection that fails in an unexpected way is dropped and the server goes on, unless
      // memory ran out: then nothing can be relied on any more.
      try {
        if (e) c->close();
        forget(c);
        if (e) std::rethrow_exception(e);
      } catch (const std::bad_alloc&) {
        failed(std::current_exception(), "serve");
      } catch (...) {
      }
    });
  }
}

namespace {

// The body bytes an answer carries on the wire.
uint64_t bodyBytes(const HttpResponse& response, const HttpRequest& request) {
  if (request.method == "HEAD") return 0;
  return response.streamed ? response.streamed->length : response.body.size();
}

}  // namespace

// One connection: read a request, answer it, write the answer, and again while the connection
// is kept alive. An event stream holds the connection until either side ends it.
awaitable<void> HttpCore::Impl::session(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer(kBufferLimit);
  while (!c->stopping) {
    std::optional<Incoming> in = co_await readRequest(*c, buffer);
    hold(*c, 0);  // whatever came of it, the request is no longer arriving
    if (!in) break;
    c->phase = Phase::answering;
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
    c->moved(Clock::now());
    c->phase = Phase::writing;
    // Taken before writing, which may move the body out.
    const AnswerRecord record{.status = response.status, .bytes = bodyBytes(response, in->request)};
    const bool written =
        co_await writeAnswer(*c, response, in->request, after == AfterAnswer::keepOpen);
    tellAnswered(*c, in->request, record, written);
    if (!written) break;
    if (after == AfterAnswer::drainThenClose) co_await drainThenClose(*c);
    if (after != AfterAnswer::keepOpen) break;
  }
  c->close();
}

void HttpCore::Impl::tellAnswered(const Connection& c, const HttpRequest& request,
                                  AnswerRecord record, bool written) {
  record.took = Clock::now() - c.requestStarted;
  record.written = written;
  handler.answered(request, record);
}

// The next request with its body read as the handler's policy says, or the refusal to write
// instead; none when the client left, went quiet or broke off its body.
awaitable<std::optional<Incoming>> HttpCore::Impl::readRequest(Connection& c,
                                                               beast::flat_buffer& buffer) {
  if (buffer.size() == 0) {
    // An idle keep-alive connection may wait the idle limit for its next request; once a
    // request's first bytes arrive, its headers get 10 s.
    if (buffer.capacity() > kKeptBuffer) buffer.shrink_to_fit();
    c.phase = Phase::waiting;
    c.stream.expires_after(settings.idleLimit);
    auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(4096), kTuple);
    c.stream.expires_never();
    if (ec) co_return std::nullopt;
    buffer.commit(n);
  }
  c.phase = Phase::headers;
  c.requestStarted = Clock::now();
  RequestParser parser;
  limitParser(parser);
  HeaderReader headers(parser);
  const auto headerDeadline = Clock::now() + kHeaderTime;
  for (;;) {
    HeaderReader::Progress progress = headers.parse(buffer);
    if (progress.refusal) co_return std::move(progress.refusal);
    if (progress.done) break;
    // What the buffer will hold once the next read is in counts before it is read.
    const size_t capacity = HeaderReader::capacityForRead(buffer);
    if (!hold(c, capacity)) {
      buffer.clear();
      buffer.shrink_to_fit();
      co_return overBudget();
    }
    if (capacity > buffer.capacity()) {
      buffer.reserve(capacity);
      // A buffer grown for unusually large headers is filled a read at a time by the kernel;
      // its pages are given in one call rather than a fault per read.
      if (capacity == buffer.max_size()) {
        auto room = buffer.prepare(capacity - buffer.size());
        commitPages(room.data(), room.size());
      }
    }
    c.stream.expires_at(headerDeadline);
    auto [ec, n] =
        co_await c.stream.async_read_some(buffer.prepare(HeaderReader::readSize(buffer)), kTuple);
    c.stream.expires_never();
    if (ec) co_return std::nullopt;
    buffer.commit(n);
  }
  // Large headers are gone from the buffer; what is left is the start of a body at most.
  if (buffer.capacity() > kKeptBuffer) buffer.shrink_to_fit();
  Incoming in = fromHeaders(parser, c.peer);
  if (in.refusal) co_return in;
  switch (co_await readBody(c, buffer, parser, in.request)) {
    case BodyRead::whole:
      co_return in;
    case BodyRead::overBudget:
      co_return overBudget();
    case BodyRead::broken:
      break;
  }
  co_return std::nullopt;
}

namespace {

// What a string that now has `capacity` and `size` bytes will hold once `more` are appended.
size_t grownCapacity(size_t capacity, size_t size, size_t more) {
  return size + more <= capacity ? capacity : std::max(size + more, 2 * capacity);
}

}  // namespace

awaitable<HttpCore::Impl::BodyRead> HttpCore::Impl::readBody(Connection& c,
                                                             beast::flat_buffer& buffer,
                                                             RequestParser& parser,
                                                             HttpRequest& request) {
  const BodyPolicy policy = handler.bodyPolicy(parser.get().method_string(), parser.get().target());
  if (refusedUnread(policy, parser)) {
    request.bodyCut = true;  // not a byte of it is read; the drain after the answer takes it
    co_return BodyRead::whole;
  }
  const auto start = Clock::now();
  c.moved(start);
  c.phase = Phase::body;
  // Each read must bring something within the stall limit and the body must keep an average
  // rate, but a slow steady body is fine until its whole deadline.
  const auto wholeBy = start + bodyDeadline(policy, settings.stallLimit);
  Pace pace(start, settings.stallLimit, settings.rateWindow, /*rated=*/true);
  if (wantsContinue(parser) && !co_await sendAll(c, asio::buffer(kContinue), pace))
    co_return BodyRead::broken;

  // Keep (or count) at most the limit; reading stops where the limit cuts the body.
  char chunk[kBodyChunk];
  while (!parser.is_done()) {
    const size_t kept =
        policy.keep ? grownCapacity(request.body.capacity(), request.body.size(), kBodyChunk) : 0;
    if (!hold(c, buffer.capacity() + kept)) co_return BodyRead::overBudget;
    offerChunk(parser, chunk);
    c.stream.expires_at(std::min(pace.deadline(Clock::now()), wholeBy));
    auto [ec, n] = co_await http::async_read_some(c.stream, buffer, parser, kTuple);
    c.stream.expires_never();
    if (ec && ec != http::error::need_buffer) co_return BodyRead::broken;
    const auto now = Clock::now();
    pace.moved(n, now);
    c.moved(now);
    if (!takeChunk(parser, chunk, policy, request)) break;
  }
  co_return BodyRead::whole;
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
  http::response_serializer<http::string_body> serializer{res};
  Pace pace(Clock::now(), settings.stallLimit, settings.rateWindow, /*rated=*/true);
  co_return co_await sendMessage(c, serializer, pace, /*headOnly=*/false);
}

awaitable<bool> HttpCore::Impl::writeStreamed(Connection& c, HttpResponse& response,
                                              const HttpRequest& request, bool keepAlive) {
  StreamedBody& body = *response.streamed;
  auto res = streamedHead(response, request, keepAlive);
  http::response_serializer<http::empty_body> serializer{res};
  // One pace for the head and every piece: the rate is asked of the answer as a whole.
  Pace pace(Clock::now(), settings.stallLimit, settings.rateWindow, /*rated=*/true);
  if (!co_await sendMessage(c, serializer, pace, /*headOnly=*/true)) co_return false;
  if (request.method == "HEAD") co_return true;

  // The pieces go straight from the producer to the socket; nothing is gathered. Shutdown
  // ends the answer between two pieces, and then the connection with it.
  for (uint64_t left = body.length; left > 0;) {
    if (c.stopping) co_return false;
    std::string_view piece = body.next();
    if (piece.empty()) co_return false;  // the producer ran dry before the promised length
    if (piece.size() > left) piece = piece.substr(0, static_cast<size_t>(left));
    if (!co_await sendAll(c, asio::buffer(piece), pace)) co_return false;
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
  Pace pace(Clock::now(), settings.stallLimit, settings.stallLimit, /*rated=*/false);
  if (!co_await sendMessage(c, serializer, pace, /*headOnly=*/true)) co_return;
  c.phase = Phase::streaming;  // from here on shutdown ends the stream instead of waiting for it
  co_await (pumpEvents(c, *handler.events(), version >= 11) || untilPeerCloses(c.stream.socket()));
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

  EventWriter writer(c, settings.stallLimit, chunked);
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
  impl_->outOfMemory = Error{"serve tcp " + impl_->addr + ": out of memory"};
  asio::co_spawn(impl_->io, impl_->acceptLoop(), [impl = impl_.get()](std::exception_ptr e) {
    // Only exceptions such as allocation failures come here. Without a listener nothing can
    // reach the program any more: that is a serving failure like any other.
    if (!e) return;
    try {
      try {
        std::rethrow_exception(e);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& x) {
        throw std::runtime_error(std::string("the listener stopped: ") + x.what());
      } catch (...) {
        throw std::runtime_error("the listener stopped: unknown error");
      }
    } catch (...) {
      impl->failed(std::current_exception(), "accept");
    }
  });
  for (auto& context : impl_->contexts) {
    impl_->busy.push_back(asio::make_work_guard(*context));
    impl_->threads.emplace_back([impl = impl_.get(), context = context.get()] {
      // A handler that throws leaves run(); the loop goes on serving (shutdown needs it) once
      // the failure has been told.
      for (;;) {
        try {
          context->run();
          return;
        } catch (...) {
          impl->failed(std::current_exception(), "serve");
        }
      }
    });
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
      if (closableAtShutdown(c->phase)) c->close();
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
