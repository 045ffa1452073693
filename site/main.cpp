// The companion site's entry point: reads the options, opens the report store, serves the
// site until a stop notification or a failed listener, then shuts down within 5 s and closes the
// store.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/stop_latch.h"
#include "base/version.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/signals.h"
#include "site/site_options.h"
#include "site/site_routes.h"
#include "site/sqlite_report_store.h"
#include "web/http_core.h"
#include "web/url_text.h"

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s %s\n", tarvo::consoleDateTime(std::chrono::system_clock::now()).c_str(),
               message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  // Stop notifications are taken over before any other thread exists. The latch is never
  // freed: the notification thread may still use it while the process ends.
  auto* latch = new StopLatch;
  installStopSignals([latch] { latch->stop(std::nullopt); });

  std::vector<std::string> args = commandLineArgs(argc, argv);
  std::string program = args.empty() ? "tarvo-site" : args.front();
  if (!args.empty()) args.erase(args.begin());
  SiteOptions options;
  FlagSet::Outcome parsed = siteFlags(program, options).parse(args);
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  if (options.version) {
    std::printf("tarvo-site %s\n", std::string(buildVersion()).c_str());
    return 0;
  }

  auto store = SqliteReportStore::open(options.db);
  if (!store) {
    fatal(store.error().message);
    return 1;
  }
  auto speed = SpeedPayload::make();
  if (!speed) {
    fatal(speed.error().message);
    return 1;
  }
  auto routes = std::make_unique<SiteRoutes>(**store, std::move(*speed));
  // The site faces the internet and may hold many uploads arriving at once.
  auto server = HttpCore::listen(options.addr, *routes, {.unfinishedBudget = uint64_t{256} << 20});
  if (!server) {
    fatal(server.error().message);
    return 1;
  }
  (*server)->start([latch](const Error& e) { latch->stop(e); });
  // The port actually bound, so "-addr 127.0.0.1:0" tells where it went.
  std::string host = addressHost(options.addr);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::printf("tarvo-site on http://%s:%u/ with reports in %s\n", host.c_str(),
              static_cast<unsigned>((*server)->port()), options.db.c_str());
  std::fflush(stdout);

  std::optional<Error> failure = latch->wait();
  if (failure) fatal(failure->message);
  bool served = (*server)->shutdown(std::chrono::steady_clock::now() + kShutdownLimit);
  stopSignalsDone();
  int status = failure ? 1 : 0;
  if (!served) {
    // A request still running past the limit ends with the process; the store's last commit
    // is already on disk.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  server->reset();
  routes.reset();
  store->reset();  // checkpoints the log into the database file
  return status;
}
