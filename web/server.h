#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/app.h"
#include "web/routes.h"

namespace tarvo {

class HttpHandler;

// The agent's HTTP server on its loopback address: the routes and App's live State served
// through the shared HTTP core (web/http_core.h), which sets the connection handling, time
// limits and threads. Request bodies are cut at 1 MiB. Answers that can block
// (Routes::mayBlock) run on the core's worker pools, the upload on one of its own, and are
// awaited, so nothing else stalls behind them. App must outlive the server.
class HttpServer {
 public:
  // Binds a listener on "host:port" (port 0 picks a free one). An error when the address
  // cannot be bound, most often because another agent already holds it. An event stream
  // sends a keep-alive comment after `keepAlive` without events (tests shorten it).
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> listen(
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

// What the server answers with: the routes, every body read through the 1 MiB cut, and App's
// State as the event feed. The server makes its own; this one is for feeding requests to the
// agent without a server (answerReceivedBytes in web/http_core.h). App must outlive it.
std::unique_ptr<HttpHandler> agentHandler(App& app, RouteSettings settings);

}  // namespace tarvo
