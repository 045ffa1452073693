/*
 * Drives both ends of HTTP over loopback sockets: a client that sends caller-written bytes, and a
 * server whose reply is set at run time. The client starts asynchronous reads and pumps its own
 * io_context on the calling thread, so a time limit can cut a read short. The server's coroutines
 * run on one background thread and share the script and the record of requests with the calling
 * thread through a mutex. Failed client reads come back as status 0 or false, not as exceptions.
 */
#include "web/test_http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text_format.h"

namespace tarvo::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

struct Client::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  // read() may take in bytes beyond the end of an answer; they stay here for the next read() or
  // readUntil().
  beast::flat_buffer buffer;
  std::string raw;
  bool ok = false;

  // Runs the io_context until `done` or the limit; cancels what is still pending.
  void runFor(std::chrono::milliseconds limit, const bool& done) {
    // An io_context that has run out of work stays stopped, and run_one_until() would then return
    // at once without handling the new read.
    io.restart();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
    // The pending handler refers to locals of the calling method, so it has to finish before this
    // returns. After the cancel, run() delivers it with operation_aborted, which also sets `done`:
    // callers recognise a timeout by that error and not by `done` being false.
    if (!done) {
      beast::error_code ec;
      socket.cancel(ec);
      io.restart();
      io.run();
    }
  }
};

Client::Client(uint16_t port) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  impl_->ok = !ec;
}

Client::~Client() = default;

bool Client::connected() const { return impl_->ok; }

void Client::send(std::string_view bytes) {
  beast::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes), ec);
}

Answer Client::read(std::chrono::milliseconds limit, bool head) {
  Answer answer;
  auto parser = std::make_shared<http::response_parser<http::string_body>>();
  parser->body_limit(boost::none);
  // The answer to a HEAD request can announce a Content-Length with no body after it; without the
  // skip, the parser would wait for those bytes until the limit.
  if (head) parser->skip(true);
  bool done = false;
  beast::error_code result;
  http::async_read(impl_->socket, impl_->buffer, *parser, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  impl_->runFor(limit, done);
  if (!done || result) return answer;
  auto& res = parser->get();
  answer.status = static_cast<int>(res.result_int());
  for (const auto& field : res) answer.headers[asciiLower(field.name_string())] = field.value();
  answer.body = res.body();
  return answer;
}

bool Client::readUntil(std::string_view marker, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Bytes already buffered by an earlier read() count too.
  if (impl_->buffer.size()) {
    impl_->raw += beast::buffers_to_string(impl_->buffer.data());
    impl_->buffer.consume(impl_->buffer.size());
  }
  char chunk[8192];
  // Only the bytes a read added (and the marker's length before them) are searched again: a
  // stream of large events would otherwise be scanned from its start after every chunk.
  size_t searchFrom = 0;
  while (impl_->raw.find(marker, searchFrom) == std::string::npos) {
    // Set before the append, from the old size. With 100 bytes held and a 4-byte marker it becomes
    // 97, so a marker whose first 3 bytes ended the last chunk is still found.
    searchFrom = impl_->raw.size() >= marker.size() ? impl_->raw.size() - marker.size() + 1 : 0;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    bool done = false;
    beast::error_code result;
    size_t got = 0;
    impl_->socket.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    impl_->runFor(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), done);
    if (!done || result) return impl_->raw.find(marker) != std::string::npos;
    impl_->raw.append(chunk, got);
  }
  return true;
}

const std::string& Client::raw() const { return impl_->raw; }

bool Client::waitClosed(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    bool done = false;
    beast::error_code result;
    impl_->socket.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    impl_->runFor(std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()),
                  done);
    if (!done) return false;
    // End of stream and a connection reset both count as closed. operation_aborted comes from
    // runFor() giving up at the limit, so it means the connection is still open.
    if (result) return result != asio::error::operation_aborted;
  }
  return false;
}

void Client::finishSending() {
  beast::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_send, ec);
}

void Client::close() {
  beast::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ec);
  impl_->socket.close(ec);
}

Answer request(uint16_t port, const std::string& method, const std::string& target,
               const std::string& extra, const std::string& body) {
  Client client(port);
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  if (!asciiLower(extra).starts_with("host:")) text += "Host: 127.0.0.1\r\n";
  text += extra;
  // A POST with an empty body still announces a length of 0.
  if (!body.empty() || method == "POST")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n" + body;
  client.send(text);
  return client.read(5s, method == "HEAD");
}

CountedAnswer countedGet(uint16_t port, const std::string& target,
                         std::chrono::milliseconds limit) {
  CountedAnswer answer;
  asio::io_context io;
  beast::tcp_stream stream(io);
  // The coroutine uses this closure and the locals it captures by reference. They outlive it
  // because io.run() below returns after the exchange has ended.
  auto exchange = [&]() -> asio::awaitable<void> {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    stream.expires_after(limit);  // for the whole exchange
    auto [cec] = co_await stream.async_connect({asio::ip::make_address("127.0.0.1"), port}, tuple);
    if (cec) co_return;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (auto [wec, wn] = co_await http::async_write(stream, req, tuple); wec) co_return;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    if (auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, tuple); hec)
      co_return;
    answer.status = static_cast<int>(parser.get().result_int());
    answer.contentType = std::string(parser.get()[http::field::content_type]);
    if (auto length = parser.content_length()) answer.contentLength = *length;
    std::vector<char> chunk(1 << 16);
    while (!parser.is_done()) {
      // The parser writes into the buffer given here and lowers `size` by what it wrote, so both
      // fields are set anew for each pass.
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple);
      // need_buffer reports a full chunk with more body to come, so it isn't a failure.
      if (ec && ec != http::error::need_buffer) {
        answer.error = ec.message();
        co_return;
      }
      size_t got = chunk.size() - parser.get().body().size;
      // A chunk can straddle the 1024 mark: with 1000 bytes kept, just the first 24 of the next
      // are added.
      if (answer.start.size() < 1024)
        answer.start.append(chunk.data(), std::min(got, 1024 - answer.start.size()));
      answer.received += got;
    }
  };
  asio::co_spawn(io, exchange(), asio::detached);
  io.run();
  return answer;
}

// The io thread runs the coroutines while other threads call the TestSite methods. `mu` guards the
// fields from `status` to `count`, which both sides use.
struct TestSite::Impl {
  asio::io_context io;
  // Port 0 lets the system pick a free one, which base() reads back.
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
  mutable std::mutex mu;
  int status = 200;
  std::string body;
  bool silent = false;
  std::chrono::milliseconds delay{0};
  std::optional<Received> last;
  size_t count = 0;

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] =
        co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    int st;
    std::string out;
    bool quiet;
    std::chrono::milliseconds wait;
    {
      // Records the request and copies the script in one locked step, so a reply matches the
      // script in force when its request was read. The lock ends before the co_awaits below;
      // holding it there would block the test's calls during a delay.
      std::lock_guard lock(mu);
      Received r{std::string(req.method_string()),
                 std::string(req.target()),
                 std::string(req[http::field::content_type]),
                 req.body(),
                 {}};
      for (const auto& f : req) r.headers[asciiLower(f.name_string())] = f.value();
      last = std::move(r);
      ++count;
      st = status;
      out = body;
      quiet = silent;
      wait = delay;
    }
    if (quiet) {  // hold the connection open and say nothing
      char sink[64];
      co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    if (wait.count() > 0) {
      asio::steady_timer timer(socket.get_executor(), wait);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    http::response<http::string_body> res{static_cast<http::status>(st), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = out;
    res.prepare_payload();
    res.keep_alive(false);
    co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Served in a coroutine of its own, so a delayed or silent exchange doesn't hold up the next
      // accept.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

TestSite::TestSite() : impl_(std::make_unique<Impl>()) {
  // Spawned before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestSite::~TestSite() {
  // stop() makes run() return even with connections held open by neverAnswer(). The join must come
  // before impl_ goes, since the thread uses its io_context and destroying a joinable std::thread
  // ends the process.
  impl_->io.stop();
  impl_->thread.join();
}

std::string TestSite::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

// Also ends the silence set by neverAnswer(); a delay from answerAfter() stays in force.
void TestSite::answer(int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->status = status;
  impl_->body = std::move(body);
  impl_->silent = false;
}

void TestSite::answerAfter(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

void TestSite::neverAnswer() {
  std::lock_guard lock(impl_->mu);
  impl_->silent = true;
}

std::optional<TestSite::Received> TestSite::last() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last;
}

size_t TestSite::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->count;
}

}  // namespace tarvo::testing
