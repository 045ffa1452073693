// The bytes a client sends on one connection, read the way a served connection reads them (the
// parser with its limits, the framing and Host checks, the body cut at 1 MiB) and answered by
// the agent's routes (the Host, CORS and cross-site checks and every route behind them). Bytes
// after the first request are read as the next requests on the same connection, as a
// pipelining client sends them.
//
// The App behind the routes runs stand-ins for its stages that finish at once, can keep its
// reports nowhere (their folder would sit below a device file) and names a site that is no URL,
// so no input writes a file or reaches the network. One scan has finished before the first
// input, so the report and upload routes have a report to give; a start an input makes runs to
// its end before the next input.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/app.h"
#include "engine/catalogue.h"
#include "web/http_core.h"
#include "web/routes.h"
#include "web/server.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

AppConfig standInConfig() {
  AppConfig config;
  config.site = "::not a url::";
  config.reportDir = "/dev/null/tarvo-reports";
  for (const auto& s : stageDefs())
    config.stages.push_back({s.key, [](App&, std::stop_token) -> Result<StageResult> {
                               return StageResult{"done", 90, "fine", std::nullopt, std::nullopt};
                             }});
  return config;
}

struct Agent {
  Agent()
      : app(standInConfig()),
        handler(agentHandler(app, RouteSettings{"https://tarvopc.example", "127.0.0.1",
                                                "<!doctype html>page", 1s})) {
    (void)answerReceivedBytes(
        *handler, "POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    settle();
  }

  // Waits for a scan an input started; a stand-in scan that does not end is a fault.
  void settle() {
    if (!app.waitForScan(std::chrono::steady_clock::now() + 10s)) std::abort();
  }

  App app;
  std::unique_ptr<HttpHandler> handler;
};

}  // namespace
}  // namespace tarvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarvo::Agent* agent = new tarvo::Agent;  // lives as long as the process
  (void)tarvo::answerReceivedBytes(*agent->handler,
                                   std::string_view(reinterpret_cast<const char*>(data), size));
  agent->settle();
  return 0;
}
