#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/app.h"
#include "platform/error.h"
#include "web/routes.h"

namespace tarvo {

// The agent's HTTP/1.1 server on its loopback address. One coroutine per connection with
// keep-alive; a 10 s limit on reading a request's headers and no other time limit; Date and
// Content-Length on every answer, HEAD answered without a body. Event streams stay open until
// their client leaves or the server shuts down. Answers that can block (Routes::mayBlock) run
// on a small worker pool and are awaited, so nothing else stalls behind them.
class HttpServer {
 public:
  // Binds a listener on "host:port" (port 0 picks a free one). An error when the address
  // cannot be bound, most often because another agent already holds it. An event stream
  // sends a keep-alive comment after `keepAlive` without events (tests shorten it).
  static Result<std::unique_ptr<HttpServer>> listen(
      const std::string& addr, App& app, RouteSettings settings,
      std::chrono::milliseconds keepAlive = std::chrono::seconds(10));
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound.
  uint16_t port() const;

  // Starts serving on threads of its own. `onFailure` is called once, from a server thread,
  // if accepting connections fails for a reason other than shutdown.
  void start(std::function<void(const Error&)> onFailure);

  // Stops accepting, ends event streams and idle connections at once, and waits until the
  // requests being answered have finished or the deadline passes. True when everything
  // ended; false means work is still running and the server must not be destroyed before
  // the process ends.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo
