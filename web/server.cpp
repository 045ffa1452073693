#include "web/server.h"

#include "web/http_core.h"

namespace tarvo {
namespace {

// App's state hub as the core's event feed: each reader is one subscriber queue.
class StateFeed : public EventFeed {
 public:
  explicit StateFeed(App& app) : app_(app) {}

  std::string current() override { return app_.snapshotJSON(); }

  std::unique_ptr<Subscription> subscribe(std::function<void()> wake) override {
    return std::make_unique<QueueSubscription>(app_.subscribe(), std::move(wake));
  }

 private:
  class QueueSubscription : public Subscription {
   public:
    QueueSubscription(StateSubscription state, std::function<void()> wake)
        : state_(std::move(state)) {
      state_->setWaker(std::move(wake));
    }
    // A stream that fell behind sends only the newest State: each one is whole.
    std::optional<Event> next() override { return state_->takeNewest(); }

   private:
    StateSubscription state_;  // unsubscribes on every way out of the stream
  };

  App& app_;
};

// The agent's routes behind the core: every body is read through the 1 MiB cut, and the
// event stream carries App's State.
class AgentHandler : public HttpHandler {
 public:
  AgentHandler(App& app, RouteSettings settings) : routes_(app, std::move(settings)), feed_(app) {}

  HttpResponse handle(const HttpRequest& request) override { return routes_.handle(request); }
  bool mayBlock(const HttpRequest& request) const override { return Routes::mayBlock(request); }
  bool waitsOnRemote(const HttpRequest& request) const override {
    return Routes::waitsOnRemote(request);
  }
  BodyPolicy bodyPolicy(std::string_view, std::string_view) const override { return {}; }
  EventFeed* events() override { return &feed_; }

 private:
  Routes routes_;
  StateFeed feed_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(App& app, RouteSettings settings) : handler(app, std::move(settings)) {}
  AgentHandler handler;
  std::unique_ptr<HttpCore> core;  // declared after the handler, so it ends first
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() = default;

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& addr, App& app,
                                                       RouteSettings settings,
                                                       std::chrono::milliseconds keepAlive) {
  auto impl = std::make_unique<Impl>(app, std::move(settings));
  auto core = HttpCore::listen(addr, impl->handler, HttpCoreSettings{.keepAlive = keepAlive});
  if (!core) return std::unexpected(core.error());
  impl->core = std::move(*core);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->core->port(); }

void HttpServer::start(std::function<void(const Error&)> onFailure) {
  impl_->core->start(std::move(onFailure));
}

bool HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->core->shutdown(deadline);
}

std::unique_ptr<HttpHandler> agentHandler(App& app, RouteSettings settings) {
  return std::make_unique<AgentHandler>(app, std::move(settings));
}

}  // namespace tarvo
