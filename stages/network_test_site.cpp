/*
 * Runs a small HTTP server for the tests, with one background thread driving an io_context.
 * acceptLoop starts one serve coroutine per connection; serve reads a request, records it, and
 * answers it through answerDownload and sendBody or with a short JSON text, then waits for the
 * next one on the same connection. The test's threads reach the chosen statuses, the records and
 * the counters only under the mutex.
 */
#include "stages/network_test_site.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvo::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

// Also the length of `block`, from which sendBody takes each piece; kSlowStep has to stay within
// it or the slow path would read past its end.
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kSlowStep = 1024;
constexpr auto kSlowPause = std::chrono::milliseconds(200);

// The N of "bytes=N" in the target's query; 0 when there is none.
uint64_t askedBytes(std::string_view target) {
  size_t at = target.find("bytes=");
  if (at == std::string_view::npos) return 0;
  uint64_t n = 0;
  for (size_t i = at + 6; i < target.size() && target[i] >= '0' && target[i] <= '9'; ++i)
    n = n * 10 + static_cast<uint64_t>(target[i] - '0');
  return n;
}

}  // namespace

struct SpeedSite::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port, so several sites can run at once. The acceptor
  // listens as soon as it is built, so a client may connect before the thread is running.
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
  const std::string block = std::string(kBlock, 'x');

  // Guards the settings and records below, which the server's thread shares with the test's
  // threads; mutable so that the const readers can lock it.
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  int getStatus = 200, postStatus = 200;
  bool slow = false;
  int accepted = 0;
  std::vector<Received> received;

  asio::awaitable<void> sendBody(tcp::socket& socket, uint64_t size, bool slowly) {
    asio::steady_timer pause(io);
    for (uint64_t sent = 0; sent < size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(slowly ? kSlowStep : kBlock, size - sent));
      auto [ec, written] = co_await asio::async_write(socket, asio::buffer(block.data(), n),
                                                      as_tuple(use_awaitable));
      if (ec) co_return;
      sent += written;
      if (slowly) {
        pause.expires_after(kSlowPause);
        co_await pause.async_wait(as_tuple(use_awaitable));
      }
    }
  }

  // Answers one GET of the download: the header by hand, so that the body can trickle.
  asio::awaitable<void> answerDownload(tcp::socket& socket,
                                       const http::request<http::string_body>& req, int status,
                                       bool slowly) {
    uint64_t size = req.target().starts_with("/api/speed") ? askedBytes(req.target()) : 0;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(status))) +
                       "\r\nContent-Type: application/octet-stream\r\n";
    // HTTP allows these two statuses no body. Bytes sent after the header would be taken for the
    // start of the next answer on a connection that stays open.
    bool bodyless = status == 204 || status == 304;
    if (bodyless) size = 0;
    if (!bodyless) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "\r\n";
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), as_tuple(use_awaitable));
    if (ec) co_return;
    co_await sendBody(socket, size, slowly);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Outlives the single request, because a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Beast's default limit for a request body is 1 MiB, which the stage's 5,242,880-byte upload
      // would exceed.
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, as_tuple(use_awaitable));
      if (ec) co_return;
      const auto& req = parser.get();
      int getStatus, postStatus;
      bool slowly;
      {
        // The settings are copied out here so that the lock is not held across a co_await. The
        // record is made before the answer goes out, so a client that has its answer finds its
        // request in requests().
        std::lock_guard lock(mu);
        const std::string& body = req.body();
        received.push_back({std::string(req.method_string()), std::string(req.target()),
                            std::string(req[http::field::content_type]),
                            std::string(req[http::field::content_length]), body.size(),
                            body.substr(0, 64)});
        getStatus = this->getStatus;
        postStatus = this->postStatus;
        slowly = slow;
      }
      arrived.notify_all();

      if (req.method() == http::verb::get && req.target().starts_with("/api/speed")) {
        co_await answerDownload(socket, req, getStatus, slowly);
      } else {
        bool upload = req.method() == http::verb::post && req.target() == "/api/speed";
        http::response<http::string_body> res{static_cast<http::status>(upload ? postStatus : 404),
                                              11};
        res.set(http::field::content_type, "application/json");
        res.body() = upload ? R"({"bytes":)" + std::to_string(req.body().size()) + "}" : "{}";
        res.prepare_payload();
        res.keep_alive(req.keep_alive());
        auto [wec, wn] = co_await http::async_write(socket, res, as_tuple(use_awaitable));
        if (wec) co_return;
      }
      if (!req.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

SpeedSite::SpeedSite() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  // Started after the accept loop has been spawned: with no work queued, run() would return at
  // once and the site would answer nobody.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

SpeedSite::~SpeedSite() {
  // stop() makes run() return without waiting for open connections or a trickling body. The join
  // has to follow before impl_ goes, since the coroutines use its members and destroying a
  // joinable std::thread terminates the program.
  impl_->io.stop();
  impl_->thread.join();
}

std::string SpeedSite::address() const {
  return "127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::string SpeedSite::base() const { return "http://" + address(); }

void SpeedSite::downloadStatus(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->getStatus = status;
}

void SpeedSite::uploadStatus(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->postStatus = status;
}

void SpeedSite::slowDownload() {
  std::lock_guard lock(impl_->mu);
  impl_->slow = true;
}

std::vector<SpeedSite::Received> SpeedSite::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

int SpeedSite::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

bool SpeedSite::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Counts all requests since the site was built, not since this call, so it returns at once when
  // enough are already there.
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

}  // namespace tarvo::testing
