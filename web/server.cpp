#include "web/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/listen_socket.h"
#include "platform/text_format.h"
#include "web/url_text.h"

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
constexpr size_t kHeaderLimit = 1 << 20;
// After an answer to a body that ran past the limit, what the client still sends is read and
// thrown away for this long, so that closing the socket does not reset the answer away.
constexpr auto kLinger = 1s;
constexpr int kWorkerThreads = 8;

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

// One client connection. Everything but `stream`'s construction happens on its strand.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  void close() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }

  beast::tcp_stream stream;
  // While a request is being answered, shutdown lets it finish; otherwise it closes at once.
  bool answering = false;
  bool stopping = false;
  // Set while an event stream runs: cancelling it makes the stream look at its state again.
  std::shared_ptr<asio::steady_timer> wake;
};

// Removes an event stream's queue from App on every way out of the stream.
struct Subscription {
  explicit Subscription(App& app) : app(app), queue(app.subscribe()) {}
  ~Subscription() {
    queue->setWaker(nullptr);
    app.unsubscribe(queue);
  }
  App& app;
  std::shared_ptr<SubscriberQueue> queue;
};

}  // namespace

struct HttpServer::Impl {
  Impl(App& app, RouteSettings settings) : app(app), routes(app, std::move(settings)) {}

  static std::vector<std::unique_ptr<asio::io_context>> makeContexts() {
    std::vector<std::unique_ptr<asio::io_context>> all;
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) all.push_back(std::make_unique<asio::io_context>(1));
    return all;
  }

  awaitable<void> acceptLoop();
  awaitable<void> session(std::shared_ptr<Connection> c);
  awaitable<void> streamEvents(std::shared_ptr<Connection> c, const HttpResponse& response,
                               unsigned version);
  awaitable<void> watchClose(std::shared_ptr<Connection> c, std::shared_ptr<bool> closed);
  awaitable<void> lingerAndClose(std::shared_ptr<Connection> c);
  HttpResponse answer(const HttpRequest& request);
  void forget(const std::shared_ptr<Connection>& c);

  App& app;
  Routes routes;
  std::string addr;
  std::chrono::milliseconds keepAlive{10s};
  // One single-threaded io_context per server thread; a connection lives on one of them, so
  // its reads, writes and timers never run concurrently and need no strand.
  std::vector<std::unique_ptr<asio::io_context>> contexts = makeContexts();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  size_t nextContext = 0;
  asio::io_context& io = *contexts.front();  // the listener's
  tcp::acceptor acceptor{io};
  asio::thread_pool workers{kWorkerThreads};
  std::vector<std::thread> threads;
  std::function<void(const Error&)> onFailure;

  // Everything below is guarded by mu.
  std::mutex mu;
  std::condition_variable allClosed;  // notified whenever a connection ends
  std::set<std::shared_ptr<Connection>> connections;
  bool stopping = false;
  bool finished = false;  // shutdown has run
  bool clean = true;      // shutdown's verdict
};

HttpResponse HttpServer::Impl::answer(const HttpRequest& request) {
  try {
    return routes.handle(request);
  } catch (const std::exception& e) {
    return errorAnswer(500, std::string("internal error: ") + e.what());
  }
}

void HttpServer::Impl::forget(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  connections.erase(c);
  allClosed.notify_all();
}

awaitable<void> HttpServer::Impl::acceptLoop() {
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
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(mu);
      c->stopping = stopping;
      connections.insert(c);
    }
    asio::co_spawn(c->stream.get_executor(), session(c), [this, c](std::exception_ptr e) {
      // A connection that fails in an unexpected way is dropped; the server goes on.
      if (e) c->close();
      forget(c);
    });
  }
}

awaitable<void> HttpServer::Impl::session(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  char chunk[16384];
  for (;;) {
    c->answering = false;
    if (c->stopping) break;
    // An idle keep-alive connection may wait for its next request as long as it likes;
    // once a request's first bytes arrive, its headers get 10 s.
    if (buffer.size() == 0) {
      auto [ec, n] = co_await c->stream.socket().async_read_some(buffer.prepare(4096), kTuple);
      if (ec) break;
      buffer.commit(n);
    }
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the body is cut below, never refused up front
    c->stream.expires_after(kHeaderTime);
    auto [ec, n] = co_await http::async_read_header(c->stream, buffer, parser, kTuple);
    c->stream.expires_never();
    if (ec) {
      std::string_view reply;
      if (ec == http::error::header_limit)
        reply =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
      else if (ec.category() == make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        reply =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n400 Bad Request";
      if (!reply.empty())
        co_await asio::async_write(c->stream.socket(), asio::buffer(reply), kTuple);
      break;
    }
    c->answering = true;
    auto& req = parser.get();

    // Clients that ask first get the go-ahead before the body is read.
    if (req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue") &&
        !parser.is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [wec, wn] =
          co_await asio::async_write(c->stream.socket(), asio::buffer(kContinue), kTuple);
      if (wec) break;
    }

    // Read the body, keeping at most the limit; reading stops where the limit cuts it.
    HttpRequest request;
    bool broken = false;
    while (!parser.is_done()) {
      req.body().data = chunk;
      req.body().size = sizeof chunk;
      auto [rec, rn] = co_await http::async_read(c->stream, buffer, parser, kTuple);
      if (rec == http::error::need_buffer) rec = {};
      if (rec) {
        broken = true;
        break;
      }
      size_t got = sizeof chunk - req.body().size;
      size_t room = kBodyLimit - request.body.size();
      request.body.append(chunk, std::min(got, room));
      if (got > room) {
        request.bodyCut = true;
        break;
      }
    }
    if (broken) break;

    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    request.version = req.version();
    if (req.count(http::field::host) > 1) {
      static constexpr std::string_view kTwoHosts =
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Connection: close\r\n\r\n400 Bad Request: too many Host headers";
      co_await asio::async_write(c->stream.socket(), asio::buffer(kTwoHosts), kTuple);
      break;
    }
    if (auto it = req.find(http::field::host); it != req.end())
      request.host = std::string(it->value());
    request.origin = std::string(req[http::field::origin]);
    bool keepAlive = req.keep_alive();
    bool head = request.method == "HEAD";

    HttpResponse response;
    if (Routes::mayBlock(request)) {
      response = co_await asio::co_spawn(
          workers, [this, &request]() -> awaitable<HttpResponse> { co_return answer(request); },
          asio::use_awaitable);
    } else {
      response = answer(request);
    }

    if (response.eventStream && !head) {
      co_await streamEvents(c, response, request.version);
      break;
    }

    http::response<http::string_body> res{static_cast<http::status>(response.status),
                                          request.version};
    for (auto& [name, value] : response.headers) res.set(name, value);
    res.set(http::field::date, httpDate());
    bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
    if (!bodyless) res.content_length(response.body.size());
    if (!head && !bodyless) res.body() = std::move(response.body);
    keepAlive = keepAlive && !request.bodyCut && !c->stopping;
    res.keep_alive(keepAlive);
    auto [wec, wn] = co_await http::async_write(c->stream, res, kTuple);
    if (wec) break;
    if (request.bodyCut) {
      co_await lingerAndClose(c);
      co_return;
    }
    if (!keepAlive) break;
  }
  c->close();
}

awaitable<void> HttpServer::Impl::lingerAndClose(std::shared_ptr<Connection> c) {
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

awaitable<void> HttpServer::Impl::watchClose(std::shared_ptr<Connection> c,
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

awaitable<void> HttpServer::Impl::streamEvents(std::shared_ptr<Connection> c,
                                               const HttpResponse& response, unsigned version) {
  auto& socket = c->stream.socket();
  http::response<http::empty_body> res{http::status::ok, version};
  for (auto& [name, value] : response.headers) res.set(name, value);
  res.set(http::field::date, httpDate());
  // HTTP/1.1 clients get each event as a chunk; HTTP/1.0 ones a body that ends with the
  // connection.
  const bool chunked = version >= 11;
  if (chunked)
    res.chunked(true);
  else
    res.keep_alive(false);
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

  // The current State first, whatever the scan is doing.
  if (!co_await event(app.snapshotJSON()) || c->stopping) co_return;

  Subscription subscription(app);
  auto closed = std::make_shared<bool>(false);
  auto wake = std::make_shared<asio::steady_timer>(c->stream.get_executor());
  c->wake = wake;
  // The waker runs under App's lock: it only posts a nudge to this connection's strand.
  subscription.queue->setWaker(
      [exec = c->stream.get_executor(), weak = std::weak_ptr<asio::steady_timer>(wake)] {
        asio::post(exec, [weak] {
          if (auto timer = weak.lock()) timer->cancel();
        });
      });
  asio::co_spawn(c->stream.get_executor(), watchClose(c, closed), asio::detached);

  auto nextKeepAlive = std::chrono::steady_clock::now() + keepAlive;
  while (!*closed && !c->stopping) {
    if (auto snapshot = subscription.queue->take()) {
      if (!co_await event(**snapshot)) break;
      continue;
    }
    if (std::chrono::steady_clock::now() >= nextKeepAlive) {
      static constexpr std::string_view kComment = ": keep-alive\n\n";
      if (!co_await send({asio::buffer(kComment), asio::const_buffer(), asio::const_buffer()}))
        break;
      nextKeepAlive = std::chrono::steady_clock::now() + keepAlive;
      continue;
    }
    // Sleep until the next keep-alive or until the waker, the watcher or shutdown cancels.
    wake->expires_at(nextKeepAlive);
    co_await wake->async_wait(kTuple);
  }
  c->wake.reset();
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  if (impl_) shutdown(std::chrono::steady_clock::now() + 5s);
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& addr, App& app,
                                                       RouteSettings settings,
                                                       std::chrono::milliseconds keepAlive) {
  auto impl = std::make_unique<Impl>(app, std::move(settings));
  impl->addr = addr;
  impl->keepAlive = keepAlive;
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
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void HttpServer::start(std::function<void(const Error&)> onFailure) {
  impl_->onFailure = std::move(onFailure);
  asio::co_spawn(impl_->io, impl_->acceptLoop(), [](std::exception_ptr e) {
    // Only allocation failures can come here; the listener is then simply gone.
    if (e) std::fputs("tarvo-deep-scan: the listener stopped unexpectedly\n", stderr);
  });
  for (auto& context : impl_->contexts) {
    impl_->busy.push_back(asio::make_work_guard(*context));
    impl_->threads.emplace_back([context = context.get()] { context->run(); });
  }
}

bool HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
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
  if (clean) s.workers.join();
  return clean;
}

}  // namespace tarvo
